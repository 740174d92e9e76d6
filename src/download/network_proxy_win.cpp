#include "network_proxy.h"

#include <QNetworkProxyFactory>
#include <QUrl>

namespace NetworkProxy {

// Qt asks WinHTTP with the user's Internet settings: a fixed proxy with its
// bypass list, an automatic configuration script, or automatic detection.
// These settings carry no credentials; a proxy that asks for them gets the
// logged-on user's through NTLM or Negotiate: from the network layer for
// plain requests, from ProxyRelay (SSPI) for tunnels.
QList<QNetworkProxy> proxiesFor(const QUrl &url)
{
    QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty())
        proxies << QNetworkProxy(QNetworkProxy::NoProxy);
    return proxies;
}

QStringList settingsSummary()
{
    return {QStringLiteral("Network proxy: the system's Internet settings")};
}

} // namespace NetworkProxy
