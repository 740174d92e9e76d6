#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <memory>

class TestCertificates;

// One request as the server received it.
struct RecordedRequest
{
    QString method;
    QString path;
    QMap<QString, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QString &name) const { return headers.value(name.toLower()); }
};

// Misbehaviour of one path, applied to its next `times` requests (all when -1).
struct ServerFault
{
    int status = 0;               // answer with this HTTP status instead
    int delayMs = 0;              // wait this long before answering
    qint64 closeAfterBytes = -1;  // drop the connection after this many body bytes
    qint64 stallAfterBytes = -1;  // send this many body bytes, then nothing more
    int pieceDelayMs = 0;         // send 64 KiB pieces with this pause before each but the first
    qint64 pieceBytes = 0;        // with pieceDelayMs: pieces of this many bytes instead (a trickle)
    bool noContentLength = false; // chunked, no length announced
    bool closeDelimited = false;  // no length and no chunking: the body ends where the connection does
    bool endless = false;         // a body that never ends
    QString redirectTo;           // 302 to this address ("/path" stays on this server)
    bool ignoreRange = false;     // answer a Range request with the whole file (200)
    int times = -1;
};
Q_DECLARE_METATYPE(ServerFault)

// An answer of the installer-information service. Members left undefined
// are left out of the JSON, so every missing-member case can be written.
struct ServiceAnswer
{
    QJsonValue code = 0;
    QJsonValue success = true;
    QJsonValue msg = QStringLiteral("success");
    QJsonValue downloadUrl = QJsonValue::Undefined;
    QJsonValue size = QJsonValue::Undefined;
    QJsonValue md5 = QJsonValue::Undefined;
    QJsonValue version = QJsonValue::Undefined;
    bool withData = true;

    QByteArray toJson() const;
};

// An HTTP or HTTPS server on a free port of 127.0.0.1, running on its own
// threads, that speaks the installer-information service and serves files.
// Safe to configure from the test thread while it runs.
class LoopbackServer final
{
public:
    // HTTPS when certificates are given; they must outlive the server.
    explicit LoopbackServer(const TestCertificates *tls = nullptr);
    ~LoopbackServer();
    Q_DISABLE_COPY_MOVE(LoopbackServer)

    bool start();
    void stop();

    quint16 port() const { return m_port; }
    QString baseUrl() const; // "http://127.0.0.1:<port>" or https
    QString url(const QString &path) const;

    // Path of the service endpoint for a product identifier in any case:
    // the Render and Launcher endpoints, else "/fusion-api" itself.
    static QString servicePath(const QString &product);

    void setServiceAnswer(const QString &product, const QByteArray &body);
    void setServiceAnswer(const QString &product, const ServiceAnswer &answer);

    // Serves content at path and answers the product's lookups with its
    // address, size, lower-case MD5 and the version. Returns that answer.
    ServiceAnswer publishInstaller(const QString &product, const QString &path, const QByteArray &content,
                                   const QString &version = QStringLiteral("1.0.0"));

    // Content served at a path for any method. The last two never hold the
    // whole content in memory.
    void serveBytes(const QString &path, const QByteArray &content);
    void serveFile(const QString &path, const QString &filePath);
    void servePattern(const QString &path, qint64 size);

    // A deterministic byte pattern (as servePattern sends) and its MD5.
    static QByteArray patternBytes(qint64 offset, qint64 count);
    static QString patternMd5(qint64 size);

    // Served as ETag; a Range request whose If-Range names another tag gets
    // the whole file. Ranges ("bytes=N-") are honoured otherwise, with 206.
    void setETag(const QString &path, const QByteArray &etag);
    // Body bytes sent for the path so far, over all its requests.
    qint64 bytesSent(const QString &path) const;

    void setFault(const QString &path, const ServerFault &fault);
    void clearFault(const QString &path);

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requestsTo(const QString &path) const;
    int requestCount(const QString &path) const;
    void clearRequests(); // and the counts of bytes sent

private:
    struct State;
    std::shared_ptr<State> m_state;
    quint16 m_port = 0;
    bool m_https = false;
};
