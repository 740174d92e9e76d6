#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

// A certificate authority made for one test run, and a server certificate it
// signed for 127.0.0.1 and localhost (or, when asked, one that has expired or
// names another host). Nothing of it is trusted until a test says so, and
// then only inside its own process.
class TestCertificates final
{
public:
    // What is wrong with the server certificate, for the refusal tests.
    enum class ServerFlaw
    {
        None,
        Expired,
        WrongHost
    };

    // commonName tells two authorities apart in failure messages.
    explicit TestCertificates(const QString &commonName = QStringLiteral("Zorv Test CA"),
                              ServerFlaw flaw = ServerFlaw::None);
    ~TestCertificates();
    Q_DISABLE_COPY_MOVE(TestCertificates)

    bool isValid() const { return m_valid; }

    // PEM files, for a server and for ZORV_EXTRA_CA_BUNDLE.
    QString caCertificatePath() const;
    QString serverCertificatePath() const;
    QString serverKeyPath() const;

    QSslCertificate caCertificate() const;

    // Adds the authority to this process's default TLS configuration, so
    // every QNetworkAccessManager made afterwards accepts the server.
    void trustInThisProcess() const;

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};
