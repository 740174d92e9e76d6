/*
 * Takes proxies from the process environment, both to route a request and to describe the settings
 * for the log. Each call reads a fresh snapshot of the environment, so nothing is kept here
 * between calls. The summary runs both schemes through the same helper, then adds notes on an
 * ignored variable and on the bypass list.
 */
#include "network_proxy.h"

#include <QProcessEnvironment>
#include <QUrl>

namespace NetworkProxy {

namespace {

QString describe(const char *scheme, const QProcessEnvironment &env)
{
    const QString name = QStringLiteral("%1_proxy").arg(QLatin1String(scheme));
    QString setting = env.value(name);
    QString from = name;
    // Only https falls back to the upper-case name, and from follows it so that the line names the
    // variable really read: with https_proxy unset and HTTPS_PROXY set, it says HTTPS_PROXY. A
    // value of blanks is not empty here, so it stops the fallback and is reported as none.
    if (setting.isEmpty() && qstrcmp(scheme, "https") == 0) {
        from = name.toUpper();
        setting = env.value(from);
    }
    if (setting.trimmed().isEmpty())
        return QStringLiteral("Network proxy for %1: none").arg(QLatin1String(scheme));
    // The value itself may carry a password, so only what was made of it is told.
    const std::optional<QNetworkProxy> proxy = parseProxyAddress(setting);
    if (!proxy)
        return QStringLiteral("Network proxy for %1: %2 is not a proxy address this tool can use, "
                              "requests go direct")
            .arg(QLatin1String(scheme), from);
    return QStringLiteral("Network proxy for %1: %2 from %3%4")
        .arg(QLatin1String(scheme), address(*proxy), from,
             proxy->user().isEmpty() ? QString() : QStringLiteral(", with credentials"));
}

} // namespace

QList<QNetworkProxy> proxiesFor(const QUrl &url)
{
    return {proxyFromEnvironment(url, QProcessEnvironment::systemEnvironment())};
}

QStringList settingsSummary()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList lines{describe("http", env), describe("https", env)};
    if (env.value(QStringLiteral("http_proxy")).isEmpty() && !env.value(QStringLiteral("HTTP_PROXY")).isEmpty())
        lines << QStringLiteral("Network proxy: HTTP_PROXY is not read, set http_proxy instead");
    QString noProxy = env.value(QStringLiteral("no_proxy"));
    if (noProxy.isEmpty())
        noProxy = env.value(QStringLiteral("NO_PROXY"));
    if (!noProxy.isEmpty())
        lines << QStringLiteral("Network proxy bypassed for: %1").arg(noProxy);
    return lines;
}

} // namespace NetworkProxy
