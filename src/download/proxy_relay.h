#pragma once

#include <QByteArray>
#include <QNetworkProxy>

// Every request through an HTTP proxy, with the sign-in done by the program
// itself instead of Qt.
//
// Qt 5's tunnel code starts its sign-in again after every refusal of an
// NTLM or Negotiate answer and never reports the 407, so a proxy that
// refuses the user would see thousands of failed sign-ins in a few seconds,
// enough to lock a Windows account; and its plain requests each sign in on
// a connection of their own, so that requests sent together fail together.
// Qt is therefore given, for each HTTP proxy, a proxy on 127.0.0.1 of this
// process instead. It passes on only requests that carry the run's key (any
// local user may connect to a loopback port): a CONNECT with the key as a
// header, a plain request with it as Basic credentials. It sends them to
// the real proxy and signs in itself (ProxySignIn), one sign-in at a time
// per proxy; a tunnel then passes the bytes both ways (TLS stays end to end
// between Qt and the server), a plain request gets the proxy's answer. The
// first refusal of a sign-in closes the proxy for the rest of the run
// (NetworkProxy::noteSignIn): every later request through it gets a 407 at
// once, without another sign-in.
namespace ProxyRelay {

// The loopback proxy that relays to upstream, with the key as a raw header
// (sent with a CONNECT) and as its credentials (sent with a plain request).
// Started on first use; ends with the application.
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
