#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// One request as the proxy received it, before it decided anything.
struct ProxiedRequest
{
    QString method;              // "CONNECT" for a tunnel
    QString target;              // "127.0.0.1:443" for a tunnel, else the absolute address
    QByteArray proxyAuthorization; // the Proxy-Authorization header, empty when none
};

// An HTTP proxy on a free port of 127.0.0.1 that records every request:
// plain requests in absolute form are passed on, CONNECT opens a tunnel.
// It only ever connects to 127.0.0.1: "127.0.0.1", "localhost" and the names
// given to addLoopbackName lead there, anything else gets 502. With required credentials it answers
// 407 to every request that does not carry them (Basic). Runs on threads of
// its own; safe to use from the test thread while it runs.
class RecordingProxy final
{
public:
    RecordingProxy();
    ~RecordingProxy();
    Q_DISABLE_COPY_MOVE(RecordingProxy)

    bool start();
    void stop();

    quint16 port() const { return m_port; }
    QString address() const; // "127.0.0.1:<port>"
    // "http://127.0.0.1:<port>", with "user:password@" when given (encoded).
    QString url(const QString &user = QString(), const QString &password = QString()) const;

    // Both empty: no credentials needed (the default).
    void requireCredentials(const QString &user, const QString &password);

    // A made-up host name that the proxy resolves to 127.0.0.1, for clients
    // that never send loopback addresses to a proxy (Qt on Windows).
    void addLoopbackName(const QString &name);

    QList<ProxiedRequest> requests() const;
    void clearRequests();

private:
    struct State;
    std::shared_ptr<State> m_state;
    quint16 m_port = 0;
};
