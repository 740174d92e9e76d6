#pragma once

#include <QtGlobal>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace NetworkAccess {

// A network manager for the tool's requests, with the proxy rule of
// NetworkProxy::apply. Before the first one, Qt's network-bearer management
// is set up without its plugins (see network_access.cpp).
QNetworkAccessManager *createManager(QObject *parent = nullptr);

// Bounds what Qt buffers of the reply's body to bytes, also after the
// redirects Qt follows, whose requests would otherwise buffer without bound.
void boundReadBuffer(QNetworkReply *reply, qint64 bytes);

} // namespace NetworkAccess
