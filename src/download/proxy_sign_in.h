#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QNetworkProxy;

// Signing in to a proxy, the program's own side of it: Basic, Digest and
// NTLMv2 with the credentials of the proxy setting, and on Windows NTLM and
// Negotiate as the logged-on user (SSPI). Used for the tunnels of
// ProxyRelay, where Qt's own handshake would sign in again and again after a
// refusal (see docs/downloads.md).
namespace ProxySignIn {

struct Credentials
{
    QString domain;   // from "DOMAIN\user"; empty when not given
    QString user;     // empty: the logged-on user where the system has one
    QString password;
};

// The credentials of a proxy setting, "DOMAIN\user" split.
Credentials credentialsOf(const QNetworkProxy &proxy);

// One conversation with a proxy on one connection, from its first 407 to
// its verdict. Every answer it gives is one try: after the last message of a
// scheme it offers nothing more, so a refusal is never answered with the
// same credentials again.
class Conversation
{
public:
    // host: the proxy's host name, for the service name Negotiate asks for.
    Conversation(const Credentials &credentials, const QString &host);
    ~Conversation();
    Conversation(const Conversation &) = delete;
    Conversation &operator=(const Conversation &) = delete;

    // The Proxy-Authorization value answering a 407 whose
    // Proxy-Authenticate values are challenges; empty when there is nothing
    // (more) to answer: the proxy refused, or asks for nothing we can give.
    // method and target are those of the request ("CONNECT", "host:443").
    QByteArray answer(const QList<QByteArray> &challenges, const QByteArray &method, const QByteArray &target);

    // The scheme the proxy asked for and we chose ("NTLM", ...), or what it
    // offered when nothing could be chosen; for the log.
    QString scheme() const { return m_scheme; }
    // Whether credentials (or the logged-on user's sign-in) were sent: a
    // refusal after that is a failed sign-in.
    bool sentCredentials() const { return m_sentCredentials; }
    // Whether the next answer only makes sense on the connection that
    // carried the last one (NTLM and Negotiate bind their messages to it).
    bool boundToConnection() const { return m_exchange != nullptr; }

    // A connection-based exchange of tokens (NTLM, Negotiate).
    class Exchange;

private:
    Credentials m_credentials;
    QString m_host;
    QString m_scheme;
    bool m_sentCredentials = false;
    bool m_done = false;
    std::unique_ptr<Exchange> m_exchange;
};

// The NTLM messages of the client, exposed for tests of the program's own
// NTLMv2 against known answers.
namespace ntlm {
QByteArray negotiateMessage();
// The AUTHENTICATE message for a CHALLENGE message, with the client
// challenge and time given (tests) or chosen (empty / 0); empty when the
// challenge cannot be read.
QByteArray authenticateMessage(const QByteArray &challengeMessage, const Credentials &credentials,
                               const QByteArray &clientChallenge = {}, std::optional<quint64> fileTime = {});
} // namespace ntlm

} // namespace ProxySignIn
