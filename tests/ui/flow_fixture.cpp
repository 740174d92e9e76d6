/*
 * Prepares a local service with signed fake installers and brings a window to the point where a
 * test can install from it. setUp comes first: it makes the signer, the server, the environment
 * and two signed files on disk, and ends with reset. The publish methods read those files back and
 * hand their bytes to the server, so they fail until setUp has written them. reset returns the
 * shared state to its defaults between tests, and a test makes its own changes after it.
 */
#include "flow_fixture.h"

#include "main_window_probe.h"
#include "product_widget.h"
#include "test_sandbox.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStandardPaths>

namespace {

// The products that reset publishes and slowDownloads slows. ZorvLite is not among them, so its
// row gets no version from this service.
const char *const kProducts[] = {"ZorvLauncher", "ZorvRender"};

// An unreadable file and an empty one both give an empty array, which the publish methods treat as
// failure.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

bool FlowFixture::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool FlowFixture::setUp()
{
    m_controlDir = TestSandbox::instance()->root() + QStringLiteral("/fakes");
    const QString signerDir = TestSandbox::instance()->root() + QStringLiteral("/signer");
    if (!QDir().mkpath(m_controlDir) || !QDir().mkpath(signerDir))
        return fail(QStringLiteral("cannot create the fixture folders"));
    if (!m_signer.setUp(signerDir))
        return fail(m_signer.error());
    if (!server.start())
        return fail(QStringLiteral("the loopback service does not start"));
    qputenv("ZORV_SERVICE_URL", server.baseUrl().toUtf8());
    if (m_tls)
        qputenv("ZORV_EXTRA_CA_BUNDLE", QFile::encodeName(m_tls->caCertificatePath()));
    // The installers that the window starts inherit this, which is how a downloaded copy finds its
    // script.
    qputenv("ZORV_FAKE_INSTALLER_DIR", QFile::encodeName(m_controlDir));
    qputenv("ZORV_TEST_RETRY_DELAY_MS", "100");
    qputenv("ZORV_TEST_TRANSFER_TIMEOUT_MS", "10000");

    // One signed program serves every product: what a copy does comes from
    // the script named after its file, not from its bytes.
    const QString program = FakeInstaller::create(signerDir, QStringLiteral("program"));
    // Signing has to come before any publishing, because publishInstaller serves the bytes as they
    // are on disk at that moment.
    if (program.isEmpty() || !m_signer.sign(program))
        return fail(QStringLiteral("cannot make the signed fake installer: ") + m_signer.error());
    const QString junk = signerDir + QStringLiteral("/junk");
    QFile junkFile(junk);
    if (!junkFile.open(QIODevice::WriteOnly) || junkFile.write(QByteArray(4096, 'x')) != 4096)
        return fail(QStringLiteral("cannot write the unstartable installer"));
    // Closing writes out the buffered bytes, so the signer finds all 4096 of them.
    junkFile.close();
    if (!m_signer.sign(junk))
        return fail(QStringLiteral("cannot sign the unstartable installer: ") + m_signer.error());
    return reset();
}

bool FlowFixture::reset()
{
    // Publishing again also undoes a version or script that a test has set. Faults are cleared on
    // both the file and the lookup path.
    for (const char *product : kProducts) {
        server.clearFault(filePath(product));
        server.clearFault(LoopbackServer::servicePath(product));
        const QStringList script =
            QLatin1String(product) == QLatin1String("ZorvLauncher") ? launcherScript() : renderScript();
        if (!publishInstaller(product, script))
            return false;
    }
    server.clearRequests();
    QDir(downloadDirectory()).removeRecursively();
    // Picks files by name instead of emptying the folder, since the loop above has just written
    // the scripts there. A leftover release file would let a "wait" step pass at once.
    const QStringList leftovers = QDir(m_controlDir).entryList({"*.calls", "release-*"}, QDir::Files);
    for (const QString &name : leftovers)
        QFile::remove(m_controlDir + QLatin1Char('/') + name);
    QFile::remove(SystemUtils::defaultLauncherInstallDir(false) + QStringLiteral("/ZorvLauncher.exe"));
    return true;
}

QString FlowFixture::fileName(const QString &product)
{
    return product + QStringLiteral("-setup.exe");
}

QString FlowFixture::filePath(const QString &product)
{
    return QStringLiteral("/files/") + fileName(product);
}

// Has to match the folder the window downloads to. Otherwise reset would clear the wrong place and
// installerCalls would ask for a copy that is not there.
QString FlowFixture::downloadDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
           QStringLiteral("/ZorvDeployPackage");
}

QString FlowFixture::downloadedPath(const QString &product)
{
    return downloadDirectory() + QLatin1Char('/') + product + QLatin1Char('/') + fileName(product);
}

bool FlowFixture::publishInstaller(const QString &product, const QStringList &script, const QString &version)
{
    const QByteArray bytes = readAll(TestSandbox::instance()->root() + QStringLiteral("/signer/program"));
    if (bytes.isEmpty() || !FakeInstaller::writeScript(m_controlDir, fileName(product), script))
        return fail(QStringLiteral("cannot publish ") + product);
    server.publishInstaller(product, filePath(product), bytes, version);
    return true;
}

bool FlowFixture::publishUnstartableInstaller(const QString &product)
{
    const QByteArray bytes = readAll(TestSandbox::instance()->root() + QStringLiteral("/signer/junk"));
    if (bytes.isEmpty())
        return fail(QStringLiteral("no unstartable installer"));
    server.publishInstaller(product, filePath(product), bytes);
    return true;
}

// Lookups keep their full speed, as the fault is set on the file paths alone.
void FlowFixture::slowDownloads(int pieceDelayMs)
{
    ServerFault slow;
    slow.pieceDelayMs = pieceDelayMs;
    for (const char *product : kProducts)
        server.setFault(filePath(product), slow);
}

QString FlowFixture::releaseFile(const QString &name) const
{
    return m_controlDir + QStringLiteral("/release-") + name;
}

// Creates the file, or empties an existing one; the result is false if its folder is missing.
bool FlowFixture::touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

QList<QStringList> FlowFixture::installerCalls(const QString &product) const
{
    return FakeInstaller::calls(downloadedPath(product), m_controlDir);
}

std::unique_ptr<MainWindow> FlowFixture::openWindow()
{
    auto window = showWindow();
    if (!window)
        return nullptr;
    // Waits for the two published products only. If either answer is missing after 10 seconds, the
    // window is destroyed and the caller gets null.
    MainWindowProbe probe{*window};
    // The version queries leave 1000 ms after the rows exist.
    const bool answered = QTest::qWaitFor(
        [&] { return probe.renderProduct()->versionKnown && probe.launcherProduct()->versionKnown; }, 10000);
    return answered ? std::move(window) : nullptr;
}

void FlowFixture::clickInstall(MainWindow &window)
{
    // A ticked box stays as it is, because another click would untick it and block the
    // installation. That lets a test call this again after returning from the error page.
    MainWindowProbe probe{window};
    if (!probe.agreementCheckBox()->isChecked())
        probe.agreementCheckBox()->click();
    probe.installButton()->click();
}
