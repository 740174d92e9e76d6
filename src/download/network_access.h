#pragma once

class QNetworkAccessManager;
class QObject;

namespace NetworkAccess {

// A network manager for the tool's requests, with the proxy rule of
// NetworkProxy::apply. Before the first one, Qt's network-bearer management
// is set up without its plugins (see network_access.cpp).
QNetworkAccessManager *createManager(QObject *parent = nullptr);

} // namespace NetworkAccess
