#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <memory>

// A loopback HTTP server on 127.0.0.1 that records every POST it receives
// and answers 200, or what the test asked for. Thread-safe: the server runs
// on its own threads while the test polls it.
class CollectorServer final
{
public:
    struct Request
    {
        QString path;
        QMap<QString, QString> query;
        QMap<QString, QString> headers; // names in lower case
        QByteArray body;
    };

    CollectorServer();
    ~CollectorServer();
    CollectorServer(const CollectorServer &) = delete;
    CollectorServer &operator=(const CollectorServer &) = delete;

    bool isListening() const;
    // "http://127.0.0.1:<port>" followed by pathAndQuery.
    QString url(const QString &pathAndQuery) const;

    int count() const;
    QList<Request> requests() const;
    QList<Request> requestsTo(const QString &path) const;
    void clear();

    // The n-th request from now on (1 for the next) answers with status.
    void failRequest(int n, int status);
    // While stalled, requests get no answer until the server stops or the
    // stall ends.
    void setStalled(bool stalled);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Decodes a Sensors upload form "data_list=<percent(Base64(gzip(json)))>&gzip=1".
// Strict: anything but unreserved characters and upper-case %XX escapes in
// the data, or a broken layer below, gives false and an explanation.
bool decodeSensorsForm(const QByteArray &body, QJsonArray *records, QString *error = nullptr);

// The GA4 events the collector received: name and parameters, in order.
QList<QPair<QString, QJsonObject>> ga4Events(const CollectorServer &collector);
