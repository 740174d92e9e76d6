#pragma once

#include <QString>
#include <QStringList>

// Certificates made with the openssl command for one test run: a root CA, an
// intermediate below it, the maker's code-signing certificate below the
// intermediate, another publisher's below the root, and a TLS server
// certificate (wrong purpose for code) below the intermediate.
class TestPki final
{
public:
    struct Identity
    {
        QString cert;
        QString key;
    };

    // False (with the reason in error()) when openssl fails.
    bool create(const QString &dir);
    QString error() const { return m_error; }

    Identity root, intermediate, maker, otherPublisher, tlsServer;

    // 40 upper-case hex digits, as openssl prints the SHA-1 fingerprint.
    QString thumbprint(const QString &certFile);
    // Runs scripts/sign-installer.sh; chain may be empty.
    bool sign(const QString &file, const Identity &signer, const QString &chain = QString());
    // Subjects of the certificates carried in a signed file's signature.
    QString carriedCertificates(const QString &signedFile);

    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

private:
    bool makeCertificate(Identity &id, const QString &name, const QString &subject, const Identity *issuer,
                         const QStringList &extensions);

    QString m_dir;
    QString m_error;
};
