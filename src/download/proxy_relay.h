#pragma once

#include <QByteArray>
#include <QNetworkProxy>

// Tunnels (CONNECT) to an HTTP proxy, with the sign-in done by the program
// itself instead of Qt.
//
// Qt 5's tunnel code starts its sign-in again after every refusal of an
// NTLM or Negotiate answer and never reports the 407, so a proxy that
// refuses the user would see thousands of failed sign-ins in a few seconds,
// enough to lock a Windows account. Qt is therefore given, for each proxy
// that would carry a tunnel, a proxy on 127.0.0.1 of this process instead.
// It takes a CONNECT only with the run's key (a random header value, as
// any local user may connect to a loopback port), does the CONNECT and the
// sign-in to the real proxy itself (ProxySignIn), one sign-in at a time per
// proxy, and then passes the bytes both ways; TLS stays end to end between
// Qt and the server. The first refusal of a sign-in closes the proxy for the
// rest of the run (NetworkProxy::noteSignIn): every later request through
// it gets a 407 at once, without another sign-in.
namespace ProxyRelay {

// The loopback proxy that relays to upstream, with the key as a raw header
// of every CONNECT. Started on first use; ends with the application.
QNetworkProxy relayFor(const QNetworkProxy &upstream);

// The same for clients other than Qt (the Sensors client's libcurl).
struct Endpoint
{
    quint16 port = 0;       // on 127.0.0.1; 0 when the relay could not start
    QByteArray keyHeader;   // "Name: value", to send with a CONNECT
    QString user;           // and the key as Basic credentials, for a plain request
    QString key;
};
Endpoint endpointFor(const QNetworkProxy &upstream);

} // namespace ProxyRelay
