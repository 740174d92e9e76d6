#include "analytics_internal.h"

#include "network_proxy.h"
#include "proxy_relay.h"
#include "sensors_analytics.h"

namespace Analytics::detail {

sensors_analytics::HttpProxy sensorsProxyFor(const std::string &url)
{
    sensors_analytics::HttpProxy choice;
    const QNetworkProxy proxy = NetworkProxy::proxyFor(QUrl(QString::fromStdString(url)));
    if (proxy.type() != QNetworkProxy::HttpProxy && proxy.type() != QNetworkProxy::Socks5Proxy)
        return choice;
    // Host names are resolved by a SOCKS proxy too, as the network layer does.
    choice.scheme = proxy.type() == QNetworkProxy::HttpProxy ? "http" : "socks5h";
    choice.host = proxy.hostName().toStdString();
    choice.port = proxy.port();
    if (proxy.type() == QNetworkProxy::HttpProxy) {
        // As for the Qt clients: by way of the relay, which signs in to the
        // proxy itself, one sign-in at a time for the whole program.
        const ProxyRelay::Endpoint relay = ProxyRelay::endpointFor(proxy);
        if (relay.port != 0) {
            choice.host = "127.0.0.1";
            choice.port = relay.port;
            choice.headers = {relay.keyHeader.toStdString()};
            choice.user = relay.user.toStdString();
            choice.password = relay.key.toStdString();
            return choice;
        }
    }
    choice.user = proxy.user().toStdString();
    choice.password = proxy.password().toStdString();
    return choice;
}

} // namespace Analytics::detail
