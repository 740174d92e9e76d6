#include "fake_installer_kit.h"

#include "test_sandbox.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace FakeInstaller {

QString helperPath()
{
    return TestSandbox::binaryDir() + QStringLiteral("/tests/deploy/fake_installer");
}

QString create(const QString &dir, const QString &name, const QStringList &script)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile::remove(path);
    if (!QFile::copy(helperPath(), path))
        return {};
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!writeScript(dir, name, script))
        return {};
    return path;
}

bool writeScript(const QString &controlDir, const QString &name, const QStringList &script)
{
    QFile file(controlDir + QLatin1Char('/') + name + QStringLiteral(".fake"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    file.write(script.join(QLatin1Char('\n')).toUtf8());
    file.write("\n");
    return true;
}

QList<QStringList> calls(const QString &installerPath, const QString &controlDir)
{
    const QFileInfo info(installerPath);
    const QString dir = controlDir.isEmpty() ? info.absolutePath() : controlDir;
    QFile file(dir + QLatin1Char('/') + info.fileName() + QStringLiteral(".calls"));
    QList<QStringList> result;
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        QStringList args;
        const QJsonArray array = QJsonDocument::fromJson(line).array();
        for (const QJsonValue &v : array)
            args << v.toString();
        result << args;
    }
    return result;
}

} // namespace FakeInstaller

bool TestSigner::run(const QString &program, const QStringList &arguments, QByteArray *output) const
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                  QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    if (output)
        *output = p.readAllStandardOutput();
    return true;
}

bool TestSigner::makeCertificate(const QString &name, const QString &subject, bool ca)
{
    QStringList args{"req",
                     "-x509",
                     "-newkey",
                     "ec",
                     "-pkeyopt",
                     "ec_paramgen_curve:P-256",
                     "-nodes",
                     "-days",
                     "2",
                     "-subj",
                     subject,
                     "-keyout",
                     m_dir + '/' + name + ".key",
                     "-out",
                     m_dir + '/' + name + ".pem"};
    if (ca) {
        args << "-addext"
             << "basicConstraints=critical,CA:true"
             << "-addext"
             << "keyUsage=critical,keyCertSign";
    } else {
        args << "-CA" << m_dir + "/root.pem"
             << "-CAkey" << m_dir + "/root.key"
             << "-addext"
             << "basicConstraints=critical,CA:false"
             << "-addext"
             << "keyUsage=critical,digitalSignature"
             << "-addext"
             << "extendedKeyUsage=codeSigning";
    }
    return run(QStringLiteral("openssl"), args);
}

bool TestSigner::setUp(const QString &dir)
{
    m_dir = dir;
    if (!makeCertificate("root", "/CN=Deploy Test Root", true) ||
        !makeCertificate("maker", "/CN=Deploy Test Maker", false) ||
        !makeCertificate("other", "/CN=Deploy Other Publisher", false))
        return false;
    QByteArray out;
    if (!run("openssl", {"x509", "-in", m_dir + "/maker.pem", "-noout", "-fingerprint", "-sha1"}, &out))
        return false;
    const QByteArray thumbprint = out.mid(out.indexOf('=') + 1).trimmed().replace(':', "").toUpper();
    qputenv("ZORV_TRUST_BUNDLE", QFile::encodeName(m_dir + "/root.pem"));
    qputenv("ZORV_SIGNER_THUMBPRINT", thumbprint);
    return true;
}

bool TestSigner::signWith(const QString &file, const QString &name) const
{
    return run("bash", {TestSandbox::sourceDir() + "/scripts/sign-installer.sh", "--cert",
                        m_dir + '/' + name + ".pem", "--key", m_dir + '/' + name + ".key", file});
}

bool TestSigner::sign(const QString &file) const
{
    return signWith(file, "maker");
}

bool TestSigner::signAsOtherPublisher(const QString &file) const
{
    return signWith(file, "other");
}
