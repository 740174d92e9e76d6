#include "network_proxy.h"

#include "proxy_relay.h"

#include <QDebug>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrl>

namespace NetworkProxy {

namespace {

// The default of libcurl, which the Sensors client uses, so that both agree.
constexpr int kDefaultProxyPort = 1080;

QMutex g_refusalMutex;
QString g_refusal;

QMutex g_signInMutex;
// What proxies ("host:port" and user) made of a sign-in in this run.
enum class SignIn { Accepted, Refused };
QHash<QString, SignIn> g_signIn;

QString signInKey(const QNetworkProxy &proxy)
{
    return address(proxy) + QLatin1Char('\n') + proxy.user();
}

// Why the relay could not reach a proxy, by proxy, until the proxy answers
// again: Qt only learns that the relay gave up.
QHash<QString, QNetworkReply::NetworkError> g_tunnelFailure;

// The error as the user should hear it: for a request the relay carried,
// what went wrong between the relay and the proxy.
QNetworkReply::NetworkError effectiveError(const QNetworkReply *reply, const QNetworkProxy &proxy)
{
    const QNetworkReply::NetworkError error = reply->error();
    if (proxy.type() != QNetworkProxy::HttpProxy || proxy.hostName().isEmpty() || error == QNetworkReply::NoError ||
        error == QNetworkReply::OperationCanceledError || error == QNetworkReply::ProxyAuthenticationRequiredError)
        return error;
    QMutexLocker lock(&g_signInMutex);
    return g_tunnelFailure.value(signInKey(proxy), error);
}

class ProxyFactory final : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        QList<QNetworkProxy> proxies = proxiesFor(query.url());
        // Qt's own tunnel signs in again after each refusal without end, and
        // its plain requests each sign in on their own: the relay signs in
        // for all of them, one at a time (see proxy_relay.h).
        for (QNetworkProxy &proxy : proxies) {
            if (proxy.type() == QNetworkProxy::HttpProxy && !proxy.hostName().isEmpty())
                proxy = ProxyRelay::relayFor(proxy);
        }
        return proxies;
    }
};

bool isProxyError(QNetworkReply::NetworkError error)
{
    return error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError;
}

QString refusalText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("Proxy authentication required: %1");
    case QNetworkReply::ProxyConnectionRefusedError:
        return QStringLiteral("Proxy refused the connection: %1");
    case QNetworkReply::ProxyConnectionClosedError:
        return QStringLiteral("Proxy closed the connection: %1");
    case QNetworkReply::ProxyNotFoundError:
        return QStringLiteral("Proxy not found: %1");
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("Proxy did not answer in time: %1");
    default:
        return QStringLiteral("Proxy error: %1");
    }
}

void noteOutcome(const QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = effectiveError(reply, proxyFor(reply->url()));
    // A request given up on says nothing about the proxy.
    if (error == QNetworkReply::OperationCanceledError)
        return;
    const QString text = isProxyError(error) ? failureText(reply) : QString();
    if (error == QNetworkReply::ProxyAuthenticationRequiredError) {
        const QNetworkProxy proxy = proxyFor(reply->url());
        if (!isSignInRefused(proxy))
            noteSignIn(proxy, QString(), false, !proxy.user().isEmpty());
    }
    {
        QMutexLocker lock(&g_refusalMutex);
        if (text == g_refusal)
            return;
        g_refusal = text;
    }
    if (!text.isEmpty())
        qWarning().noquote() << text;
}

// An IPv4 address written as IPv6 (::ffff:a.b.c.d) is that IPv4 address; no
// other address stands for another, loopback included: ::1 is not 127.0.0.1.
QHostAddress plainAddress(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const QHostAddress v4(address.toIPv4Address());
        if (address.isEqual(v4, QHostAddress::ConvertV4MappedToIPv4))
            return v4;
    }
    return address;
}

QString hostOf(QString entry)
{
    if (entry.startsWith(QLatin1Char('['))) {
        const int end = entry.indexOf(QLatin1Char(']'));
        return end < 0 ? QString() : entry.mid(1, end - 1);
    }
    // One colon is a port; more make an IPv6 address.
    if (entry.count(QLatin1Char(':')) == 1)
        entry.truncate(entry.indexOf(QLatin1Char(':')));
    return entry;
}

} // namespace

QNetworkProxy proxyFor(const QUrl &url)
{
    return proxiesFor(url).value(0, QNetworkProxy(QNetworkProxy::NoProxy));
}

std::optional<QNetworkProxy> parseProxyAddress(const QString &text)
{
    QString value = text.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    if (!value.contains(QLatin1String("://")))
        value.prepend(QLatin1String("http://"));
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        return std::nullopt;

    const QString scheme = url.scheme().toLower();
    QNetworkProxy proxy;
    if (scheme == QLatin1String("http")) {
        proxy.setType(QNetworkProxy::HttpProxy);
    } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        proxy.setType(QNetworkProxy::Socks5Proxy);
    } else {
        // An https:// proxy (TLS to the proxy itself) is beyond the network
        // layer; sending in the clear what the user meant to protect is
        // worse than not using it.
        return std::nullopt;
    }
    proxy.setHostName(url.host());
    proxy.setPort(quint16(url.port(kDefaultProxyPort)));
    proxy.setUser(url.userName(QUrl::FullyDecoded));
    proxy.setPassword(url.password(QUrl::FullyDecoded));
    return proxy;
}

bool bypassesProxy(const QUrl &url, const QString &noProxy)
{
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    QHostAddress hostAddress;
    const bool hostIsAddress = hostAddress.setAddress(host);
    hostAddress = plainAddress(hostAddress);

    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList entries = noProxy.toLower().split(separators, Qt::SkipEmptyParts);
    for (const QString &raw : entries) {
        if (raw == QLatin1String("*"))
            return true;
        if (raw.contains(QLatin1Char('/'))) {
            QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(raw);
            // A range written in IPv4-mapped form is the IPv4 range.
            const QHostAddress base = plainAddress(subnet.first);
            if (subnet.second >= 96 && base.protocol() != subnet.first.protocol())
                subnet = {base, subnet.second - 96};
            if (hostIsAddress && subnet.second >= 0 && hostAddress.isInSubnet(subnet))
                return true;
            continue;
        }
        QString entry = hostOf(raw);
        if (entry.isEmpty())
            continue;
        QHostAddress entryAddress;
        if (entryAddress.setAddress(entry)) {
            if (hostIsAddress && plainAddress(entryAddress).isEqual(hostAddress, QHostAddress::StrictConversion))
                return true;
            continue;
        }
        if (hostIsAddress)
            continue;
        if (entry.startsWith(QLatin1String("*.")))
            entry.remove(0, 2);
        else if (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (host == entry || host.endsWith(QLatin1Char('.') + entry))
            return true;
    }
    return false;
}

QNetworkProxy proxyFromEnvironment(const QUrl &url, const QProcessEnvironment &env)
{
    const QNetworkProxy direct(QNetworkProxy::NoProxy);
    const QString scheme = url.scheme().toLower();
    QString setting;
    if (scheme == QLatin1String("https")) {
        setting = env.value(QStringLiteral("https_proxy"));
        if (setting.isEmpty())
            setting = env.value(QStringLiteral("HTTPS_PROXY"));
    } else if (scheme == QLatin1String("http")) {
        setting = env.value(QStringLiteral("http_proxy"));
    }
    if (setting.trimmed().isEmpty())
        return direct;

    QString noProxy = env.value(QStringLiteral("no_proxy"));
    if (noProxy.isEmpty())
        noProxy = env.value(QStringLiteral("NO_PROXY"));
    if (bypassesProxy(url, noProxy))
        return direct;
    return parseProxyAddress(setting).value_or(direct);
}

void apply(QNetworkAccessManager *manager)
{
    // A factory of the manager's own is asked for every address; the
    // application-wide one is skipped by Qt for loopback hosts.
    manager->setProxyFactory(new ProxyFactory);
    QObject::connect(manager, &QNetworkAccessManager::finished, manager, &noteOutcome);
}

QString address(const QNetworkProxy &proxy)
{
    const QString host = proxy.hostName().contains(QLatin1Char(':'))
                             ? QStringLiteral("[%1]").arg(proxy.hostName())
                             : proxy.hostName();
    return QStringLiteral("%1:%2").arg(host).arg(proxy.port());
}

QString failureText(const QNetworkReply *reply)
{
    const QNetworkProxy proxy = proxyFor(reply->url());
    const bool throughProxy = proxy.type() != QNetworkProxy::NoProxy && !proxy.hostName().isEmpty();
    const QNetworkReply::NetworkError error = effectiveError(reply, proxy);
    if (throughProxy && isProxyError(error))
        return refusalText(error).arg(address(proxy));
    if (throughProxy)
        return QStringLiteral("%1 (through proxy %2)").arg(reply->errorString(), address(proxy));
    return reply->errorString();
}

void noteSignIn(const QNetworkProxy &proxy, const QString &scheme, bool accepted, bool sentCredentials)
{
    {
        QMutexLocker lock(&g_signInMutex);
        const QString key = signInKey(proxy);
        const auto known = g_signIn.constFind(key);
        // Said once per proxy; a refusal is for the rest of the run.
        if (known != g_signIn.constEnd() && (*known == SignIn::Refused || accepted))
            return;
        g_signIn.insert(key, accepted ? SignIn::Accepted : SignIn::Refused);
    }
    const QString who = scheme.isEmpty() ? QStringLiteral("Proxy %1 sign-in").arg(address(proxy))
                                         : QStringLiteral("Proxy %1 asked for %2 sign-in").arg(address(proxy), scheme);
    if (accepted)
        qInfo().noquote() << who + QStringLiteral(": accepted");
    else if (sentCredentials)
        qWarning().noquote() << who + QStringLiteral(": refused, not tried again in this run");
    else
        qWarning().noquote() << who + QStringLiteral(": nothing to sign in with, not tried again in this run");
}

bool isSignInRefused(const QNetworkProxy &proxy)
{
    QMutexLocker lock(&g_signInMutex);
    return g_signIn.value(signInKey(proxy), SignIn::Accepted) == SignIn::Refused;
}

void forgetSignIns()
{
    QMutexLocker lock(&g_signInMutex);
    g_signIn.clear();
    g_tunnelFailure.clear();
}

void noteTunnelFailure(const QNetworkProxy &proxy, QAbstractSocket::SocketError error)
{
    QNetworkReply::NetworkError as = QNetworkReply::UnknownProxyError;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        as = QNetworkReply::ProxyConnectionRefusedError;
        break;
    case QAbstractSocket::RemoteHostClosedError:
        as = QNetworkReply::ProxyConnectionClosedError;
        break;
    case QAbstractSocket::HostNotFoundError:
        as = QNetworkReply::ProxyNotFoundError;
        break;
    case QAbstractSocket::SocketTimeoutError:
        as = QNetworkReply::ProxyTimeoutError;
        break;
    default:
        break;
    }
    QMutexLocker lock(&g_signInMutex);
    g_tunnelFailure.insert(signInKey(proxy), as);
}

void noteTunnelOpened(const QNetworkProxy &proxy)
{
    QMutexLocker lock(&g_signInMutex);
    g_tunnelFailure.remove(signInKey(proxy));
}

QString refusal()
{
    QMutexLocker lock(&g_refusalMutex);
    return g_refusal;
}

QString withRefusal(const QString &text)
{
    const QString refused = refusal();
    return refused.isEmpty() ? text : text + QLatin1Char('\n') + refused;
}

void logSettings()
{
    for (const QString &line : settingsSummary())
        qInfo().noquote() << line;
}

} // namespace NetworkProxy
