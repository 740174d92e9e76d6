#pragma once

#include <QByteArray>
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

// Lets go of a reply: no more of its signals reach listener, it is deleted
// once control returns to the event loop (deleting a reply ends its request
// without a word; an abort could meet an error the network layer has already
// queued for it, and Qt then warns that it was told of two), and reply is
// cleared. Returns what reply held, still readable until then.
QNetworkReply *release(QNetworkReply *&reply, QObject *listener);

// The three numbers of a Content-Range header, "bytes first-last/total".
bool parseContentRange(const QByteArray &value, qint64 &first, qint64 &last, qint64 &total);

// Bounds what Qt buffers of the reply's body to bytes, also after the
// redirects Qt follows, whose requests would otherwise buffer without bound.
void boundReadBuffer(QNetworkReply *reply, qint64 bytes);

} // namespace NetworkAccess
