#include "network_access.h"

#include "network_proxy.h"
#include "network_trust.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkConfigurationManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

namespace NetworkAccess {

namespace {

// Qt 5's network-bearer plugins (session and reachability management, gone
// in Qt 6) are loaded once per process, with the first request. On Linux
// they open D-Bus connections to the network services, which costs 10 to
// 15 ms before that request goes out, and a service that calls the machine
// offline makes every request fail at once, loopback ones included. The
// Windows package ships no such plugin. Bearer management is set up here
// with the plugin folders out of sight, so that on every system it finds
// none and requests simply go out.
void settleBearerManagement()
{
#ifndef QT_NO_BEARERMANAGEMENT
    const QStringList pluginPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const QNetworkConfigurationManager settle;
    QT_WARNING_POP
    QCoreApplication::setLibraryPaths(pluginPaths);
#endif
}

} // namespace

QNetworkAccessManager *createManager(QObject *parent)
{
    static const bool settled = (settleBearerManagement(), true);
    Q_UNUSED(settled)
    auto *manager = new QNetworkAccessManager(parent);
    NetworkProxy::apply(manager);
    return manager;
}

QNetworkRequest request(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("ZorvDeployTool/1.0"));
    NetworkTrust::apply(request);
    return request;
}

QString failureText(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::TooManyRedirectsError)
        return QStringLiteral("Too many redirects (more than %1)").arg(kMaxRedirects);
    return NetworkProxy::failureText(reply);
}

void boundReadBuffer(QNetworkReply *reply, qint64 bytes)
{
    reply->setReadBufferSize(bytes);
    // Qt follows a redirect with a new request inside the same reply, made
    // by a call it queues just before this signal, and hands that request
    // no bound: the body would pile up in memory whenever it is not read as
    // fast as it comes. Set again once that call has run, the bound reaches
    // the new request before its first byte.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, bytes] {
        QMetaObject::invokeMethod(
            reply, [reply, bytes] { reply->setReadBufferSize(bytes); }, Qt::QueuedConnection);
    });
}

} // namespace NetworkAccess
