#include "transfer_attempt.h"

#include "disk_work.h"
#include "network_access.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStorageInfo>

namespace {

// Without a bound the reply keeps whatever the network delivers faster than
// the disk takes it, up to the whole file.
constexpr qint64 kReplyBufferBytes = 512 * 1024;

// Pieces of the answer are copied out of the reply into one of these and
// handed to the disk thread; the same buffers go round for the whole
// attempt, so memory stays bounded whatever the speed of the network.
constexpr int kPieceBytes = 512 * 1024;
constexpr int kBuffersPerTransfer = 2;

// How often a body of unknown size looks at the disk's free space.
constexpr qint64 kSpaceCheckBytes = 8 * 1024 * 1024;

// "bytes first-last/total"
bool parseContentRange(const QByteArray &value, qint64 &first, qint64 &last, qint64 &total)
{
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes "))
        return false;
    const int dash = v.indexOf('-');
    const int slash = v.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    first = v.mid(6, dash - 6).trimmed().toLongLong(&ok1);
    last = v.mid(dash + 1, slash - dash - 1).trimmed().toLongLong(&ok2);
    total = v.mid(slash + 1).trimmed().toLongLong(&ok3);
    return ok1 && ok2 && ok3;
}

} // namespace

TransferAttempt::TransferAttempt(Settings settings, std::unique_ptr<QFile> file, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_openFile(std::move(file)), m_resumeFrom(m_settings.kept)
{
}

TransferAttempt::~TransferAttempt()
{
    // The owner gave up on it; nothing is reported any more.
    if (m_state != State::Finished) {
        m_state = State::Finished;
        dropReply();
    }
}

void TransferAttempt::start()
{
    if (m_state != State::Idle)
        return;
    if (!m_settings.freeSpace) {
        m_settings.freeSpace = [folder = QFileInfo(*m_openFile).absolutePath()] {
            const QStorageInfo disk(folder);
            return disk.isValid() && disk.isReady() ? disk.bytesAvailable() : qint64(-1);
        };
    }
    m_file = std::make_unique<TransferFile>(std::move(m_openFile), this);

    // A run that ended while the whole file was being checked left nothing
    // to fetch: the file is checked again.
    const qint64 announced = m_settings.announcedSize;
    if (announced > 0 && m_resumeFrom >= announced) {
        m_writeFrom = announced;
        m_result.resumed = true;
        m_file->begin(announced);
        m_state = State::Completing;
        emit progress(announced, announced);
        verifyWhenWritten();
        return;
    }
    sendRequest();
}

void TransferAttempt::sendRequest()
{
    // A fresh manager for every request of the attempt: an answer
    // abandoned half way can leave the connections of its manager stuck.
    if (m_network)
        m_network->deleteLater();
    m_network = NetworkAccess::createManager(this);
    m_network->setTransferTimeout(m_settings.transferTimeoutMs);
    // Like a browser, but never from https to http.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);

    QNetworkRequest request = NetworkAccess::request(m_settings.url);
    if (m_resumeFrom > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumeFrom) + '-');
        // Offsets count the bytes as stored, so the rest must come unencoded.
        request.setRawHeader("Accept-Encoding", "identity");
        // A weak tag may not be used for a range; the date then serves.
        if (!m_settings.etag.isEmpty() && !m_settings.etag.startsWith("W/"))
            request.setRawHeader("If-Range", m_settings.etag);
        else if (!m_settings.lastModified.isEmpty())
            request.setRawHeader("If-Range", m_settings.lastModified);
    }
    QNetworkReply *reply = m_network->get(request);
    NetworkAccess::boundReadBuffer(reply, kReplyBufferBytes);
    m_reply = reply;
    m_state = State::Requesting;
    connect(reply, &QNetworkReply::metaDataChanged, this, &TransferAttempt::onHeaders);
    connect(reply, &QNetworkReply::readyRead, this, &TransferAttempt::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &TransferAttempt::onReplyProgress);
    connect(reply, &QNetworkReply::finished, this, &TransferAttempt::onReplyFinished);
}

void TransferAttempt::onHeaders()
{
    if (m_state != State::Requesting)
        return;
    QNetworkReply *reply = m_reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400)
        return; // a redirect being followed

    if (m_resumeFrom > 0 && status == 206) {
        qint64 first = -1, last = -1, total = -1;
        const bool rangeFits = parseContentRange(reply->rawHeader("Content-Range"), first, last, total) &&
                               first == m_resumeFrom && total == m_settings.announcedSize && last == total - 1;
        // The validator sent with If-Range must come back: a server that
        // ignores If-Range would otherwise splice two versions of the file.
        const QByteArray &etag = m_settings.etag;
        const QByteArray &lastModified = m_settings.lastModified;
        const bool sameFile = (etag.isEmpty() || reply->rawHeader("ETag") == etag) &&
                              (!etag.isEmpty() || lastModified.isEmpty() ||
                               reply->rawHeader("Last-Modified") == lastModified);
        if (!rangeFits || !sameFile) {
            restartFromFirstByte(rangeFits ? "the file changed on the server" : "the server sent another range");
            return;
        }
        m_writeFrom = m_resumeFrom;
        m_result.resumed = true;
        qDebug() << "Resuming download of" << m_settings.fileName << "at byte" << m_resumeFrom;
    } else if (m_resumeFrom > 0 && status == 416) {
        restartFromFirstByte("the server refused the range");
        return;
    } else if (status == 200 || status == 0 || (status > 200 && status < 300 && status != 206)) {
        if (m_resumeFrom > 0)
            qDebug() << "Server sent the whole file instead of the rest; downloading" << m_settings.fileName
                     << "from the first byte";
        m_writeFrom = 0;
        m_result.resumed = false;
    } else {
        // An error page is never written into the file; the error follows,
        // and a success nobody asked for (a 206 without a Range) fails when
        // the answer ends.
        return;
    }

    m_file->begin(m_writeFrom);
    m_state = State::Receiving;
    m_nextSpaceCheck = 0;
    emit answered(m_writeFrom, reply->rawHeader("ETag"), reply->rawHeader("Last-Modified"));
    if (m_state != State::Receiving)
        return;
    if (m_writeFrom > 0)
        emit progress(m_writeFrom, m_settings.announcedSize);
    if (m_state == State::Receiving)
        pump();
}

void TransferAttempt::restartFromFirstByte(const char *why)
{
    qDebug() << "Cannot resume" << m_settings.fileName << "-" << why << "- downloading from the first byte";
    dropReply();
    m_resumeFrom = 0;
    m_settings.etag.clear();
    m_settings.lastModified.clear();
    sendRequest();
}

void TransferAttempt::onReadyRead()
{
    if (m_state == State::Requesting)
        onHeaders();
    if (m_state == State::Receiving)
        pump();
}

void TransferAttempt::onReplyProgress(qint64 received, qint64 total)
{
    // Only the body that goes into the file counts.
    if (m_state != State::Receiving)
        return;
    emit progress(m_writeFrom + received, total > 0 ? m_writeFrom + total : total);
}

void TransferAttempt::onReplyFinished()
{
    if (m_state != State::Requesting && m_state != State::Receiving)
        return;
    QNetworkReply *reply = m_reply;
    QString failure;
    QNetworkReply::NetworkError code = reply->error();
    if (code != QNetworkReply::NoError)
        failure = NetworkAccess::failureText(reply);
    else if (m_state == State::Requesting)
        failure = QStringLiteral("Unexpected answer (HTTP %1)")
                      .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    if (m_state == State::Requesting) {
        fail(failure, code == QNetworkReply::NoError ? QNetworkReply::ProtocolFailure : code);
        return;
    }
    if (!pump(true))
        return;

    // The announced size decides where the file ends: the network layer
    // ends an answer without a length (or, with a bounded read buffer, one
    // whose connection dropped) as if it were complete.
    qint64 expected = m_settings.announcedSize > 0 ? m_settings.announcedSize : -1;
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (expected < 0 && known)
        expected = m_writeFrom + length;
    if (failure.isEmpty() && expected >= 0 && m_writeFrom + m_handedOff < expected) {
        failure = QStringLiteral("Connection closed before the whole file arrived");
        code = QNetworkReply::RemoteHostClosedError;
    }

    // What arrived is written all the same (see TransferFile::abandon), for
    // the next attempt to continue from.
    if (!failure.isEmpty()) {
        fail(failure, code);
        return;
    }
    dropReply();
    m_state = State::Completing;
    verifyWhenWritten();
}

// Hands what the reply holds to the file while buffers are free (all of it
// when `rest`). False when the attempt ended meanwhile.
bool TransferAttempt::pump(bool rest)
{
    QNetworkReply *reply = m_reply;
    while (reply->bytesAvailable() > 0) {
        QByteArray piece;
        if (!m_spareBuffers.isEmpty())
            piece = m_spareBuffers.takeLast();
        else if (m_piecesInFlight < kBuffersPerTransfer || rest)
            piece = QByteArray(kPieceBytes, Qt::Uninitialized);
        else
            return true; // a buffer comes back from the disk, and the pump goes on

        const qint64 n = reply->read(piece.data(), piece.size());
        if (n <= 0) {
            m_spareBuffers.append(piece);
            return true;
        }
        if (!withinBound(n))
            return false;
        piece.resize(int(n));
        m_handedOff += n;
        ++m_piecesInFlight;
        m_file->write(std::move(piece),
                      [this](QByteArray written, QString error) { onPieceWritten(std::move(written), error); });
    }
    return true;
}

// Whether n more bytes of the body may go into the file.
bool TransferAttempt::withinBound(qint64 n)
{
    const qint64 end = m_writeFrom + m_handedOff + n;
    const qint64 announced = m_settings.announcedSize;
    // More than the service announced is not its installer.
    if (announced > 0) {
        if (end <= announced)
            return true;
        m_result.rejected = true;
        fail(QStringLiteral("More data than the announced %1 bytes").arg(announced), QNetworkReply::UnknownContentError);
        return false;
    }
    if (end > m_settings.largestInstaller) {
        fail(QStringLiteral("More data than the largest installer size (%1 bytes)").arg(m_settings.largestInstaller),
             QNetworkReply::UnknownContentError, false);
        return false;
    }
    if (end > m_nextSpaceCheck && m_settings.freeSpace) {
        m_nextSpaceCheck = end + kSpaceCheckBytes;
        // Room for this stretch and the pieces still on their way, above
        // the margin.
        const qint64 needed = m_settings.diskMargin + kSpaceCheckBytes + (m_piecesInFlight + 1) * qint64(kPieceBytes);
        const qint64 free = m_settings.freeSpace();
        if (free >= 0 && free < needed) {
            fail(QStringLiteral("Not enough disk space: the download of unknown size would leave less than "
                                "%1 MiB free")
                     .arg(m_settings.diskMargin / (1024 * 1024)),
                 QNetworkReply::UnknownContentError, false);
            return false;
        }
    }
    return true;
}

void TransferAttempt::onPieceWritten(QByteArray piece, const QString &error)
{
    if (m_state != State::Receiving && m_state != State::Completing)
        return;
    --m_piecesInFlight;
    if (m_spareBuffers.size() < kBuffersPerTransfer) {
        piece.resize(kPieceBytes);
        m_spareBuffers.append(std::move(piece));
    }
    if (!error.isEmpty()) {
        // Going on would only fill the rest of the disk for a file that
        // cannot verify.
        m_result.fileFailed = true;
        fail(error, QNetworkReply::UnknownContentError);
        return;
    }
    if (m_state == State::Receiving)
        pump();
    else
        verifyWhenWritten();
}

void TransferAttempt::verifyWhenWritten()
{
    if (m_state != State::Completing || m_piecesInFlight > 0)
        return;
    m_state = State::Verifying;
    emit verifying();
    if (m_state != State::Verifying)
        return; // aborted by whoever heard it
    // The file is flushed and closed first; its digest is the result.
    m_file->finish([this](QString md5, QString error) { onFileFinished(md5, error); });
}

void TransferAttempt::onFileFinished(const QString &md5, const QString &error)
{
    if (m_state != State::Verifying)
        return;
    if (!error.isEmpty()) {
        m_result.fileFailed = true;
        fail(error, QNetworkReply::UnknownContentError);
        return;
    }
    m_result.outcome = TransferResult::Outcome::Complete;
    m_result.md5 = md5;
    end();
}

void TransferAttempt::fail(const QString &error, QNetworkReply::NetworkError code, bool retry)
{
    if (m_state == State::Finished)
        return;
    m_result.outcome = TransferResult::Outcome::Failed;
    m_result.error = error;
    m_result.networkError = code;
    m_result.retry = retry;
    end();
}

void TransferAttempt::abort()
{
    if (m_state == State::Finished)
        return;
    m_result.outcome = TransferResult::Outcome::Aborted;
    m_result.networkError = QNetworkReply::OperationCanceledError;
    end();
}

void TransferAttempt::end()
{
    m_state = State::Finished;
    dropReply();
    if (m_file)
        m_file->abandon();
    emit finished(m_result);
}

void TransferAttempt::dropReply()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    // Deleting a reply ends its request without a word. An abort could meet
    // an error the network layer has already queued for it (a 416 whose
    // headers were just read), and Qt then warns that it was told of two.
    reply->deleteLater();
}
