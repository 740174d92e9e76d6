/*
 * Drives the openssl command and a signing script to make a certificate chain, sign files and read
 * signatures back. The commands go through run(), which keeps the reason of the latest failure for
 * error(). create() must succeed before signing, since it sets the folder and fills in the
 * identities that signers are taken from. TestSigner wraps this for tests that start installers
 * and publishes the trusted root and the expected signer through environment variables.
 */
#include "test_pki.h"

#include "test_sandbox.h"

#include <QFile>
#include <QProcess>

namespace {

const QStringList kCaExtensions = {QStringLiteral("basicConstraints=critical,CA:true"),
                                   QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")};

QStringList leafExtensions(const QString &purpose)
{
    return {QStringLiteral("basicConstraints=critical,CA:false"), QStringLiteral("keyUsage=critical,digitalSignature"),
            QStringLiteral("extendedKeyUsage=") + purpose};
}

} // namespace

// Waits up to 60 seconds. A program that cannot start, times out, crashes or exits with a code
// other than 0 counts as failed, and output is left untouched then. A later success does not clear
// m_error, so its text means something only after a false result.
bool TestPki::run(const QString &program, const QStringList &arguments, QByteArray *output) const
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    if (output)
        *output = p.readAllStandardOutput();
    return true;
}

bool TestPki::makeCertificate(Identity &id, const QString &name, const QString &subject, const Identity *issuer,
                              const QStringList &extensions)
{
    id.cert = m_dir + QLatin1Char('/') + name + QStringLiteral(".pem");
    id.key = m_dir + QLatin1Char('/') + name + QStringLiteral(".key");
    QStringList args = {QStringLiteral("req"),    QStringLiteral("-x509"),
                        QStringLiteral("-newkey"), QStringLiteral("ec"),
                        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                        QStringLiteral("-nodes"),  QStringLiteral("-days"),
                        QStringLiteral("2"),       QStringLiteral("-subj"),
                        subject,                   QStringLiteral("-keyout"),
                        id.key,                    QStringLiteral("-out"),
                        id.cert};
    // Without these options openssl signs the certificate with its own new key, which is how the
    // root is made.
    if (issuer)
        args << QStringLiteral("-CA") << issuer->cert << QStringLiteral("-CAkey") << issuer->key;
    for (const QString &ext : extensions)
        args << QStringLiteral("-addext") << ext;
    return run(QStringLiteral("openssl"), args);
}

bool TestPki::create(const QString &dir)
{
    m_dir = dir;
    // Issuers come before the certificates they sign, because openssl reads the issuer's files
    // each time; the first failure skips the rest.
    return makeCertificate(root, QStringLiteral("root"), QStringLiteral("/CN=Zorv Test Root"), nullptr, kCaExtensions)
        && makeCertificate(intermediate, QStringLiteral("intermediate"), QStringLiteral("/CN=Zorv Test Intermediate"),
                           &root, kCaExtensions)
        && makeCertificate(maker, QStringLiteral("maker"), QStringLiteral("/CN=Zorv Maker"), &intermediate,
                           leafExtensions(QStringLiteral("codeSigning")))
        && makeCertificate(otherPublisher, QStringLiteral("other"), QStringLiteral("/CN=Other Publisher"), &root,
                           leafExtensions(QStringLiteral("codeSigning")))
        && makeCertificate(tlsServer, QStringLiteral("tls"), QStringLiteral("/CN=Some Web Server"), &intermediate,
                           leafExtensions(QStringLiteral("serverAuth")));
}

QString TestPki::thumbprint(const QString &certFile) const
{
    QByteArray out;
    if (!run(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), certFile,
                                         QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                         QStringLiteral("-sha1")},
             &out))
        return {};
    // Keeps what follows the equals sign, then drops the colons: "Fingerprint=AB:0C" ends up as
    // "AB0C".
    const QByteArray value = out.mid(out.indexOf('=') + 1).trimmed();
    return QString::fromLatin1(value).remove(QLatin1Char(':')).toUpper();
}

bool TestPki::sign(const QString &file, const Identity &signer, const QString &chain) const
{
    QStringList args = {TestSandbox::sourceDir() + QStringLiteral("/scripts/sign-installer.sh"),
                        QStringLiteral("--cert"), signer.cert, QStringLiteral("--key"), signer.key};
    if (!chain.isEmpty())
        args << QStringLiteral("--chain") << chain;
    args << file;
    return run(QStringLiteral("bash"), args);
}

QString TestPki::carriedCertificates(const QString &signedFile) const
{
    QFile f(signedFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // The signature ends 20 bytes before the end of the file, and the first ten of the last eleven
    // bytes give its length in decimal. With 1000 bytes and a length of 300, the signature is
    // bytes 680 to 979.
    const qint64 length = bytes.right(11).left(10).toLongLong();
    const QString der = m_dir + QStringLiteral("/carried.der");
    QFile out(der);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(bytes.mid(bytes.size() - 20 - length, length));
    // Closing flushes the buffered data, so openssl finds the whole signature in the file.
    out.close();
    QByteArray subjects;
    run(QStringLiteral("openssl"), {QStringLiteral("pkcs7"), QStringLiteral("-inform"), QStringLiteral("DER"),
                                    QStringLiteral("-in"), der, QStringLiteral("-print_certs"), QStringLiteral("-noout")},
        &subjects);
    return QString::fromUtf8(subjects);
}

bool TestSigner::setUp(const QString &dir)
{
    if (!m_pki.create(dir))
        return false;
    const QString thumbprint = m_pki.thumbprint(m_pki.maker.cert);
    if (thumbprint.isEmpty())
        return false;
    // Set only after both steps above worked; children started later inherit them.
    qputenv("ZORV_TRUST_BUNDLE", QFile::encodeName(m_pki.root.cert));
    qputenv("ZORV_SIGNER_THUMBPRINT", thumbprint.toLatin1());
    return true;
}

bool TestSigner::sign(const QString &file) const
{
    // Only the root is in the trust bundle, so the intermediate travels with the signature to link
    // the maker to it.
    return m_pki.sign(file, m_pki.maker, m_pki.intermediate.cert);
}

bool TestSigner::signAsOtherPublisher(const QString &file) const
{
    // This signer sits directly below the root, so no intermediate has to be carried.
    return m_pki.sign(file, m_pki.otherPublisher);
}
