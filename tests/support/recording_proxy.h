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

// One sign-in as the proxy judged it.
struct ProxySignIn
{
    QString scheme; // "Basic", "NTLM" or "Negotiate", as the client named it
    QString domain;
    QString user;   // empty for an anonymous NTLM sign-in
    bool accepted = false;
};

// An account the proxy knows for Windows sign-in (NTLMv2).
struct ProxyAccount
{
    QString domain; // empty: any domain the client names
    QString user;
    QString password;
};

// An HTTP proxy on a free port of 127.0.0.1 that records every request:
// plain requests in absolute form are passed on, CONNECT opens a tunnel.
// It only ever connects to 127.0.0.1: "127.0.0.1", "localhost" and the names
// given to addLoopbackName lead there, anything else gets 502.
// With required credentials it answers 407 to every request that does not
// carry them (Basic). With Windows sign-in it offers NTLM (or "Negotiate"
// and "NTLM"), keeps each connection open through the handshake as such
// proxies do, verifies the NTLMv2 answer against the accounts and counts
// every sign-in; a connection that signed in stays signed in. Runs on
// threads of its own; safe to use from the test thread while it runs.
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

    // Digest (MD5, qop "auth") instead of Basic; an empty user turns it off.
    void requireDigest(const QString &user, const QString &password);

    // Windows sign-in instead of Basic; an empty list of accounts turns it off.
    void requireWindowsSignIn(const QList<ProxyAccount> &accounts, bool offerNegotiate);

    // The body of its 407 answers: none, an error page with its length, or
    // the same page in chunks (the connection stays open either way).
    enum class ErrorPage { None, Sized, Chunked };
    void sendErrorPages(ErrorPage page);

    // Closes the connection after sending an NTLM challenge, as a proxy
    // that does not keep connections would.
    void hangUpAfterChallenge(bool hangUp);

    QList<ProxySignIn> signIns() const;
    int failedSignIns() const;

    // A made-up host name that the proxy resolves to 127.0.0.1, for clients
    // that never send loopback addresses to a proxy (Qt on Windows).
    void addLoopbackName(const QString &name);

    QList<ProxiedRequest> requests() const;
    // Forgets the requests and the sign-ins.
    void clearRequests();

private:
    struct State;
    std::shared_ptr<State> m_state;
    quint16 m_port = 0;
};
