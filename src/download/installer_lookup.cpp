/*
 * Posts one request for installer information and judges the reply. start connects the reply to
 * onReadyRead, which only watches the size, and to onReplyFinished, which reads the body in one
 * go, sets the result and emits finished. An answer that grows too large is aborted, and
 * m_tooLarge carries that reason over to onReplyFinished.
 */
#include "installer_lookup.h"

#include "installer_api.h"
#include "network_access.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

InstallerLookup::InstallerLookup(const InstallerRequest &request, QObject *parent)
    : QObject(parent), m_request(request)
{
}

InstallerLookup::~InstallerLookup()
{
    QNetworkReply *reply = m_reply;
    NetworkAccess::release(reply, this);
}

void InstallerLookup::start(QNetworkAccessManager *network)
{
    // While a reply is pending a second start does nothing; with a null manager no request goes
    // out and finished does not come.
    if (m_reply || !network)
        return;
    const QString address = InstallerApi::endpointAddress(m_request);
    QNetworkRequest request = NetworkAccess::request(QUrl(address, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));

    if (InstallerApi::sendsJsonBody(m_request.product)) {
        const QByteArray body = InstallerApi::requestBody(m_request.product);
        qDebug() << "Making POST request to:" << address;
        qDebug() << "POST body:" << QString::fromUtf8(body);
        m_reply = network->post(request, body);
    } else {
        qDebug() << "Making GET request to:" << address;
        m_reply = network->post(request, QByteArray());
    }
    // Progress reports are throttled by the network layer, so the size is
    // watched as data arrives; the bounded buffer caps what can pile up in
    // between.
    NetworkAccess::boundReadBuffer(m_reply, InstallerApi::kMaxAnswerBytes + 64 * 1024);
    connect(m_reply, &QNetworkReply::readyRead, this, &InstallerLookup::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &InstallerLookup::onReplyFinished);
    qDebug() << "Product:" << m_request.product << "Region:" << m_request.region;
}

void InstallerLookup::onReadyRead()
{
    bool known = false;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // Nothing is read before the end, so bytesAvailable counts the body so far. The buffer bound,
    // 1048576 + 65536 = 1114112 bytes, must stay above the limit, or this count could never pass
    // it.
    if (!m_tooLarge && (m_reply->bytesAvailable() > InstallerApi::kMaxAnswerBytes ||
                        (known && announced > InstallerApi::kMaxAnswerBytes))) {
        // Set before abort, which emits finished at once and so runs onReplyFinished inside the
        // call; m_reply is null afterwards.
        m_tooLarge = true;
        m_reply->abort();
    }
}

void InstallerLookup::onReplyFinished()
{
    QNetworkReply *held = m_reply;
    m_reply = nullptr;
    QNetworkReply *reply = NetworkAccess::release(held, this);
    if (!reply)
        return;

    // Asked first, since the abort leaves an error on the reply too.
    if (m_tooLarge) {
        m_result.error = QStringLiteral("API request failed: %1")
                             .arg(QStringLiteral("answer larger than %1 bytes").arg(InstallerApi::kMaxAnswerBytes));
    } else if (reply->error() != QNetworkReply::NoError) {
        m_result.error = QStringLiteral("API request failed: %1").arg(NetworkAccess::failureText(reply));
    } else if (!InstallerApi::parseAnswer(reply->readAll(), m_result.info)) {
        m_result.error = QStringLiteral("Failed to parse API response");
    } else {
        m_result.ok = true;
    }
    // Comes last, so that slots find the result complete.
    emit finished();
}
