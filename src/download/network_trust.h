#pragma once

class QNetworkRequest;

namespace NetworkTrust {

// When ZORV_EXTRA_CA_BUNDLE names a PEM file, its certificates are trusted
// for this request in addition to the system's; otherwise the request keeps
// the default TLS configuration. Certificates are always verified.
void apply(QNetworkRequest &request);

} // namespace NetworkTrust
