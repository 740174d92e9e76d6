/*
 * Adds the certificates of an optional PEM bundle to the authorities of a single request. When no
 * bundle is named, or it yields no certificate, the function returns before touching the request.
 */
#include "network_trust.h"

#include "build_settings.h"

#include <QDebug>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace NetworkTrust {

void apply(QNetworkRequest &request)
{
    const QString bundle = BuildSettings::value("ZORV_EXTRA_CA_BUNDLE", "");
    if (bundle.isEmpty())
        return;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(bundle, QSsl::Pem);
    if (extra.isEmpty()) {
        qWarning() << "No certificate found in ZORV_EXTRA_CA_BUNDLE:" << bundle;
        return;
    }
    QSslConfiguration config = request.sslConfiguration();
    // Setting authorities ends the on-demand loading of the system's roots,
    // so they are listed explicitly.
    QList<QSslCertificate> authorities = config.caCertificates();
    authorities += QSslConfiguration::systemCaCertificates();
    authorities += extra;
    config.setCaCertificates(authorities);
    // sslConfiguration() handed out a copy, so the request changes only with this call.
    request.setSslConfiguration(config);
}

} // namespace NetworkTrust
