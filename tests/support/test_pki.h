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
    QString thumbprint(const QString &certFile) const;
    // Runs scripts/sign-installer.sh; chain may be empty.
    bool sign(const QString &file, const Identity &signer, const QString &chain = QString()) const;
    // Subjects of the certificates carried in a signed file's signature.
    QString carriedCertificates(const QString &signedFile) const;

    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr) const;

private:
    bool makeCertificate(Identity &id, const QString &name, const QString &subject, const Identity *issuer,
                         const QStringList &extensions);

    QString m_dir;
    mutable QString m_error;
};

// The certificates of a TestPki for tests that run installers: setUp points
// ZORV_TRUST_BUNDLE and ZORV_SIGNER_THUMBPRINT of this process (and so of
// every child it starts) at its root and its maker; sign appends the Linux
// stand-in signature of the maker, with the intermediate certificate carried.
class TestSigner final
{
public:
    bool setUp(const QString &dir);
    bool sign(const QString &file) const;
    // Signs with a code-signing certificate of another publisher, under the
    // same trusted root.
    bool signAsOtherPublisher(const QString &file) const;
    QString error() const { return m_pki.error(); }

private:
    TestPki m_pki;
};
