#pragma once

#include "fake_installer_kit.h"
#include "test_pki.h"
#include "loopback_server.h"
#include "test_certificates.h"
#include "main_window.h"

#include <QString>
#include <QStringList>

#include <memory>

// A machine on which a window run can go from the options page to its end:
// the installer-information service on 127.0.0.1 with signed fake installers
// published on it, and the steps that drive the window there.
//
// The downloaded copies of the fakes read their scripts from, and record
// their calls in, controlDir() (ZORV_FAKE_INSTALLER_DIR).
class FlowFixture final
{
public:
    FlowFixture() = default;
    // The service over https, certified by tls (which the process then trusts).
    explicit FlowFixture(const TestCertificates *tls) : server(tls), m_tls(tls) {}

    // For initTestCase: starts the service, makes the test signer and points
    // the process at both.
    bool setUp();
    // For init: all products published without faults, no download folder,
    // no call records, no release files, no installed launcher.
    bool reset();
    QString error() const { return m_error; }

    LoopbackServer server;
    QString controlDir() const { return m_controlDir; }

    // "ZorvRender-setup.exe"; served at "/files/<that>".
    static QString fileName(const QString &product);
    static QString filePath(const QString &product);
    // Where the window's download of the product lands.
    static QString downloadedPath(const QString &product);
    static QString downloadDirectory();

    // Serves a signed fake installer with script under the product's file
    // name, and answers the product's lookups with it.
    bool publishInstaller(const QString &product, const QStringList &script,
                          const QString &version = QStringLiteral("1.0.0"));
    // Signed bytes that are no program: the installer cannot be started.
    bool publishUnstartableInstaller(const QString &product);
    // Both products' downloads send 64 KiB pieces with this pause.
    void slowDownloads(int pieceDelayMs);

    // A file in controlDir; "wait <path>" script steps block until it exists.
    QString releaseFile(const QString &name) const;
    static bool touch(const QString &path);

    // The call records of the downloaded copy of a product's installer.
    QList<QStringList> installerCalls(const QString &product) const;

    // Default scripts: what the real installers leave behind.
    static QStringList launcherScript() { return {QStringLiteral("install-launcher")}; }
    static QStringList renderScript() { return {QStringLiteral("touch-install zorv_launcher.exe")}; }

    // A shown window on the options page whose version rows are filled in.
    std::unique_ptr<MainWindow> openWindow();
    // Ticks the agreement and clicks "Install Now".
    static void clickInstall(MainWindow &window);

private:
    bool fail(const QString &message);

    TestSigner m_signer;
    const TestCertificates *m_tls = nullptr;
    QString m_controlDir;
    QString m_error;
};
