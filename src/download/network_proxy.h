#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QNetworkProxy>
#include <QString>
#include <QStringList>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QProcessEnvironment;
class QUrl;

// Which proxy the tool's requests take, and how a proxy's refusal is told.
//
// Windows: the user's Internet settings, an automatic configuration script
// included, as the system resolves them for each address. Elsewhere: the
// environment, read for every request:
//   https addresses  https_proxy, else HTTPS_PROXY
//   http addresses   http_proxy only; the upper-case HTTP_PROXY is not read,
//                    as CGI-style launchers fill it from a request header
//   both             no_proxy, else NO_PROXY: a comma list of host names
//                    (a domain covers its subdomains), addresses (exact:
//                    ::1 is not 127.0.0.1, ::ffff:127.0.0.1 is), address
//                    ranges (10.0.0.0/8) or "*" for everything
// A proxy is "http://[user:password@]host[:port]" (http:// may be left out;
// socks5:// and socks5h:// name a SOCKS proxy); the port defaults to 1080.
// Credentials of a setting are sent to the proxy and appear nowhere else.
namespace NetworkProxy {

// The proxies for a request to url, best first; one NoProxy for a direct
// connection.
QList<QNetworkProxy> proxiesFor(const QUrl &url);
QNetworkProxy proxyFor(const QUrl &url);

// The environment's rule, on any system (see above).
QNetworkProxy proxyFromEnvironment(const QUrl &url, const QProcessEnvironment &env);

// A proxy setting's value, or nothing when it is not one this tool can use.
std::optional<QNetworkProxy> parseProxyAddress(const QString &text);

// Whether the no_proxy list sends requests to url's host straight there.
bool bypassesProxy(const QUrl &url, const QString &noProxy);

// Makes every request of manager take the proxy chosen above (loopback
// addresses included, so that the rule is the same for every client of the
// tool), and notes each proxy refusal (see refusal()). Tunnels through an
// HTTP proxy, and every request through one that refused a sign-in, go by
// way of ProxyRelay, which signs in itself.
void apply(QNetworkAccessManager *manager);

// Why a reply failed, as the log and the pages put it. A proxy's own refusal
// names the proxy ("Proxy authentication required: 127.0.0.1:3128"); other
// errors keep the network layer's text, with the proxy named when one was
// in between. Never holds credentials.
QString failureText(const QNetworkReply *reply);

// "host:port" of a proxy, without credentials.
QString address(const QNetworkProxy &proxy);

// The last refusal of a proxy that a manager given to apply() met, empty
// once a later request got past its proxy. Logged once when it changes.
QString refusal();

// text, followed on a line of its own by the proxy's refusal when there is
// one: what a page shows instead of a bare "check your connection".
QString withRefusal(const QString &text);

// Sign-ins to proxies, shared by every client of the run. A proxy that
// refused a sign-in (or asked for one there was nothing to answer with) is
// not asked again in this run: each further try would be another failed
// sign-in counting toward the lockout of a Windows account.
void noteSignIn(const QNetworkProxy &proxy, const QString &scheme, bool accepted, bool sentCredentials);
bool isSignInRefused(const QNetworkProxy &proxy);
// Forgets what was learnt of every proxy (tests).
void forgetSignIns();

// What the relay met on its way to a proxy, for the text of a tunnel's
// failure ("Proxy refused the connection: host:port").
void noteTunnelFailure(const QNetworkProxy &proxy, QAbstractSocket::SocketError error);
void noteTunnelOpened(const QNetworkProxy &proxy);

// One line each about the proxy settings in use, for the start of the log;
// credentials are only said to be given.
QStringList settingsSummary();
void logSettings();

} // namespace NetworkProxy
