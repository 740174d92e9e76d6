/*
 * Makes an elliptic-curve key for a test authority and another for a server, signs the server
 * certificate with the authority, and stores the results as PEM files in a temporary folder. The
 * constructor does this in a fixed order, because the server certificate needs the finished
 * authority certificate and its key. A failure at any step leaves m_valid false, so callers check
 * isValid() before using the paths. The authority's key is not written to disk and is gone once
 * the constructor returns.
 */
#include "test_certificates.h"

#include <QFile>
#include <QSslConfiguration>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Builds the extension from its text form and appends it. The context tells OpenSSL which
// certificates to read for computed values: "hash" needs the public key of cert and "keyid" the
// key identifier of issuer, so both must be set beforehand. X509_add_ext stores a copy, hence the
// free on either outcome.
bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

struct Validity
{
    long notBeforeSeconds = -3600; // from now
    long notAfterSeconds = 7L * 24 * 3600;
};

// A null issuer makes a self-signed certificate, for which issuerKey must be the certificate's own
// key. Returns an empty pointer on failure.
CertPtr makeCertificate(EVP_PKEY *key, const char *commonName, long serial, X509 *issuer, EVP_PKEY *issuerKey,
                        bool isAuthority, const Validity &validity = {},
                        const char *subjectAltName = "IP:127.0.0.1,DNS:localhost")
{
    CertPtr cert(X509_new(), X509_free);
    if (!cert)
        return cert;
    X509 *x = cert.get();
    // Version numbers count from zero here, so 2 means X.509 v3, the version that allows
    // extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), validity.notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(x), validity.notAfterSeconds);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName),
                               -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509 *issuerCert = issuer ? issuer : x;

    bool ok = addExtension(x, issuerCert, NID_subject_key_identifier, "hash");
    if (isAuthority) {
        ok = ok && addExtension(x, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && addExtension(x, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && addExtension(x, issuerCert, NID_authority_key_identifier, "keyid:always");
        ok = ok && addExtension(x, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && addExtension(x, issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        ok = ok && addExtension(x, issuerCert, NID_ext_key_usage, "serverAuth");
        ok = ok && addExtension(x, issuerCert, NID_subject_alt_name, subjectAltName);
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    if (!ok || X509_sign(x, issuerKey, EVP_sha256()) == 0)
        cert.reset();
    return cert;
}

bool writePem(const QString &path, const std::function<int(BIO *)> &write)
{
    BIO *bio = BIO_new(BIO_s_mem());
    const bool ok = write(bio) == 1;
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QFile file(path);
    const bool written = ok && file.open(QIODevice::WriteOnly) && file.write(data, size) == size;
    // data points into the BIO's own memory, so the BIO is freed only after the file is written.
    BIO_free(bio);
    return written;
}

} // namespace

TestCertificates::TestCertificates(const QString &commonName, ServerFlaw flaw)
{
    if (!m_dir.isValid())
        return;
    KeyPtr caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    KeyPtr serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!caKey || !serverKey)
        return;
    const QByteArray caName = commonName.toUtf8();
    CertPtr ca = makeCertificate(caKey.get(), caName.constData(), 1, nullptr, caKey.get(), true);
    if (!ca)
        return;
    Validity validity;
    // The period runs from 30 days ago to one day ago; names and issuer stay as in the sound
    // certificate.
    if (flaw == ServerFlaw::Expired)
        validity = {-30L * 24 * 3600, -24L * 3600};
    const char *hosts = flaw == ServerFlaw::WrongHost ? "IP:192.0.2.7,DNS:downloads.example.invalid"
                                                      : "IP:127.0.0.1,DNS:localhost";
    const char *serverName = flaw == ServerFlaw::WrongHost ? "downloads.example.invalid" : "127.0.0.1";
    CertPtr server =
        makeCertificate(serverKey.get(), serverName, 2, ca.get(), caKey.get(), false, validity, hosts);
    if (!server)
        return;

    m_valid =
        writePem(caCertificatePath(), [&](BIO *bio) { return PEM_write_bio_X509(bio, ca.get()); }) &&
        writePem(serverCertificatePath(), [&](BIO *bio) { return PEM_write_bio_X509(bio, server.get()); }) &&
        writePem(serverKeyPath(), [&](BIO *bio) {
            // No cipher is given, so the key is stored unencrypted and a server can load it
            // without a passphrase.
            return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
}

TestCertificates::~TestCertificates() = default;

QString TestCertificates::caCertificatePath() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString TestCertificates::serverCertificatePath() const
{
    return m_dir.filePath(QStringLiteral("server.pem"));
}

QString TestCertificates::serverKeyPath() const
{
    return m_dir.filePath(QStringLiteral("server-key.pem"));
}

QSslCertificate TestCertificates::caCertificate() const
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(caCertificatePath(), QSsl::Pem);
    return certs.isEmpty() ? QSslCertificate() : certs.first();
}

void TestCertificates::trustInThisProcess() const
{
    // This is a copy, so the added authority takes effect only once it is set back as the default.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(caCertificate());
    QSslConfiguration::setDefaultConfiguration(config);
}
