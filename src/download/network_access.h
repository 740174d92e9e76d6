#pragma once

#include <QString>
#include <QtGlobal>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QObject;
class QUrl;

namespace NetworkAccess {

// A network manager for the tool's requests, with the proxy rule of
// NetworkProxy::apply. Before the first one, Qt's network-bearer management
// is set up without its plugins (see network_access.cpp).
QNetworkAccessManager *createManager(QObject *parent = nullptr);

// A request of the downloader (lookups and installers): its user agent, at
// most kMaxRedirects redirects, and the extra certificate authorities.
QNetworkRequest request(const QUrl &url);
// Browsers stop at about 20; our addresses need far fewer.
constexpr int kMaxRedirects = 10;

// Why a reply failed, as the user should read it.
QString failureText(QNetworkReply *reply);

// Bounds what Qt buffers of the reply's body to bytes, also after the
// redirects Qt follows, whose requests would otherwise buffer without bound.
void boundReadBuffer(QNetworkReply *reply, qint64 bytes);

} // namespace NetworkAccess
