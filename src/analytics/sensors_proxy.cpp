#include "analytics_internal.h"

#include "network_proxy.h"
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
    choice.user = proxy.user().toStdString();
    choice.password = proxy.password().toStdString();
    return choice;
}

} // namespace Analytics::detail
