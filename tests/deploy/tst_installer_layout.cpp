/*
 * Runs InstallerLayout against a local server and checks the folder it fills and the deploy.ini it
 * writes. A test publishes two fake installers, lets the layout run until its finished signal,
 * then reads the folder and the server's request counts. One server serves the whole class, so
 * init() clears its counts and the faults a test may have set. The failing runs check the error
 * text and that no configuration is left which a later deployment could take for complete.
 */
#include "deploy_fixture.h"
#include "download_manager.h"
#include "installer_layout.h"
#include "loopback_server.h"
#include "test_mount.h"
#include "test_sandbox.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

// Downloading the installers once into a folder that machines without
// network deploy from.
class TestInstallerLayout : public DeployTestCase
{
    Q_OBJECT

private:
    LoopbackServer m_server;
    // The blank in this name has to survive the way from the URL to the file on disk and into
    // deploy.ini.
    const QString m_launcherFile = QStringLiteral("/dl/Launcher Setup.exe");
    const QString m_renderFile = QStringLiteral("/dl/Render-Setup.exe");

    // A file that cannot be opened reads as empty bytes, so callers cannot tell it from an empty
    // file.
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Publishes a signed (or unsigned) fake installer for product.
    ServiceAnswer publish(const QString &product, const QString &urlPath, bool sign = true)
    {
        const QString name = product + QStringLiteral(".exe");
        const QString file = sign ? m_folder->signedInstaller(name) : m_folder->unsignedInstaller(name);
        // QVERIFY expands to a plain return, which a function with a return value cannot hold,
        // hence the lambda. A failure is recorded but leaves just the lambda; publish() still goes
        // on.
        [&] { QVERIFY(!file.isEmpty()); }();
        return m_server.publishInstaller(product, urlPath, readAll(file));
    }

    // Runs a layout into folder to its end; returns its verdict.
    static bool runLayout(const QString &folder, QString *error = nullptr, QStringList *order = nullptr)
    {
        InstallerLayout layout;
        // The spy and the recording slot are attached before start(), so that signals sent from
        // within start() are not lost.
        QSignalSpy finished(&layout, &InstallerLayout::finished);
        QStringList started;
        QObject::connect(&layout, &InstallerLayout::productStarted,
                         [&started](const QString &product) { started << product; });
        layout.start(folder, QStringLiteral("usa"));
        // The layout may finish inside start(). Waiting then would hang for the full minute,
        // because wait() looks for a further signal. On a timeout error and order stay untouched.
        if (finished.isEmpty() && !finished.wait(60000))
            return false;
        if (error)
            *error = layout.errorText();
        if (order)
            *order = started;
        // Checked for failed layouts too. The expected path is made absolute and cleaned first, so
        // a relative folder would be compared in the same form.
        [&] {
            QCOMPARE(finished.size(), 1);
            QCOMPARE(layout.configPath(), QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + "/deploy.ini");
        }();
        return finished.first().first().toBool();
    }

private slots:
    void initTestCase()
    {
        // This slot hides the one of the base class, so the base set-up has to be called by name,
        // and before the server is used.
        DeployTestCase::initTestCase();
        QVERIFY(m_server.start());
        qputenv("ZORV_SERVICE_URL", m_server.baseUrl().toUtf8());
        qputenv("ZORV_TEST_RETRY_DELAY_MS", "50");
    }

    void init()
    {
        DeployTestCase::init();
        // Qt Test calls init() before each data row. Without the clearing, the exact request
        // counts would include earlier rows, and the status 500 of one refused() row would spoil
        // the next.
        m_server.clearRequests();
        m_server.clearFault(m_launcherFile);
        m_server.clearFault(m_renderFile);
        m_server.clearFault(LoopbackServer::servicePath("ZorvRender"));
    }

    void layoutNamesBothInstallersRelativeToItself()
    {
        const ServiceAnswer launcher = publish("ZorvLauncher", m_launcherFile);
        const ServiceAnswer render = publish("ZorvRender", m_renderFile);
        QTemporaryDir dir;
        // The folder does not exist yet, so the layout has to create it. Its name has blanks and
        // characters beyond ASCII to exercise path handling.
        const QString folder = dir.filePath("fleet 部署 layout");

        QString error;
        QStringList order;
        QVERIFY2(runLayout(folder, &error, &order), qPrintable(error));
        QCOMPARE(order, QStringList({"ZorvLauncher", "ZorvRender"}));

        QSettings ini(folder + "/deploy.ini", QSettings::IniFormat);
        ini.setIniCodec("UTF-8");
        ini.beginGroup("InstallConfig");
        // The whole key list is compared, so an additional key in the group fails as well as a
        // missing one.
        QCOMPARE(ini.childKeys(), QStringList({"launcherMd5", "launcherPath", "renderMd5", "renderPath"}));
        // The path is the product folder plus the last part of the URL: /dl/Launcher Setup.exe
        // becomes ZorvLauncher/Launcher Setup.exe. Being relative, it still holds when the folder
        // is copied elsewhere.
        QCOMPARE(ini.value("launcherPath").toString(), QString("ZorvLauncher/Launcher Setup.exe"));
        QCOMPARE(ini.value("renderPath").toString(), QString("ZorvRender/Render-Setup.exe"));
        QCOMPARE(ini.value("launcherMd5").toString(), launcher.md5.toString());
        QCOMPARE(ini.value("renderMd5").toString(), render.md5.toString());
        QCOMPARE(readAll(folder + "/ZorvRender/Render-Setup.exe"), readAll(m_folder->path() + "/ZorvRender.exe"));
        // The lock file stays after a finished run. QDir sorts without regard to case by default,
        // which puts deploy.ini before ZorvLauncher.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({".zorv-download.lock", "deploy.ini", "ZorvLauncher", "ZorvRender"}));

        // A second run takes what is there and verified, and writes the
        // same file again.
        const QByteArray first = readAll(folder + "/deploy.ini");
        QVERIFY2(runLayout(folder, &error), qPrintable(error));
        // Still 1 after two runs: the second one did not fetch the installer again.
        QCOMPARE(m_server.requestCount(m_launcherFile), 1);
        QCOMPARE(m_server.requestCount(m_renderFile), 1);
        QCOMPARE(readAll(folder + "/deploy.ini"), first);
    }

    // The file system fills up as the last installer arrives: the layout
    // fails saying so and leaves no deploy.ini, not even an empty one, and
    // no scratch file beside it.
    void fullDiskLeavesNoConfigurationFile()
    {
        publish("ZorvLauncher", m_launcherFile);
        publish("ZorvRender", m_renderFile);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A small file system of its own can be filled without touching the real disk. It is
        // declared after dir and so is destroyed before dir removes its folder.
        const TmpfsMount mount(dir.path(), QStringLiteral("size=16m"));
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));
        const QString folder = dir.filePath("layout");

        InstallerLayout layout;
        QSignalSpy finished(&layout, &InstallerLayout::finished);
        bool filled = false;
        // The slot runs directly inside the layout's signal, after the last installer has arrived
        // and before deploy.ini is written. Filling the disk after ZorvLauncher would make the
        // second download fail instead.
        QObject::connect(&layout, &InstallerLayout::productFinished,
                         [&](const QString &product, const QString &, bool success) {
                             if (product == "ZorvRender" && success)
                                 filled = fillFileSystem(dir.filePath("filler"));
                         });
        layout.start(folder, QStringLiteral("usa"));
        if (finished.isEmpty())
            QVERIFY(finished.wait(60000));
        // Without this check a failure from another cause could pass for the full disk.
        QVERIFY(filled);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        const QString error = layout.errorText();
        QVERIFY2(error.startsWith("Cannot write " + folder + "/deploy.ini: ") &&
                     error.contains(QString::fromLocal8Bit(strerror(ENOSPC))),
                 qPrintable(error));
        // The wildcards on both sides also catch scratch names built around deploy.ini, such as
        // deploy.ini.x1, and the filters include hidden ones.
        QCOMPARE(QDir(folder).entryList({"*deploy.ini*"}, QDir::Files | QDir::Hidden | QDir::System),
                 QStringList());
    }

    void refused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("render unsigned") << "unsigned" << "Installer signature verification failed: ";
        QTest::newRow("service fails") << "service" << "Download failed for ZorvRender";
        QTest::newRow("digest never matches")
            << "digest" << "Download failed for ZorvRender: MD5 check failed for Render-Setup.exe";
        QTest::newRow("folder is a file") << "file" << "The download folder is a file, not a folder: ";
        QTest::newRow("lock file is a link") << "lock link"
                                             << "Cannot lock the download folder: ";
    }

    // Nothing left that looks complete: no deploy.ini, not even the one of
    // an earlier run, and no unsigned file for the next run to find.
    void refused()
    {
        QFETCH(QString, fault);
        QFETCH(QString, errorPart);
        publish("ZorvLauncher", m_launcherFile);
        ServiceAnswer render = publish("ZorvRender", m_renderFile, fault != "unsigned");
        if (fault == "service") {
            ServerFault status;
            status.status = 500;
            m_server.setFault(LoopbackServer::servicePath("ZorvRender"), status);
        } else if (fault == "digest") {
            // The answer is replaced after publishing, so the file is served unchanged while the
            // announced digest no longer fits it.
            render.md5 = QString(32, QLatin1Char('0'));
            m_server.setServiceAnswer("ZorvRender", render);
        }
        QTemporaryDir dir;
        QString folder = dir.filePath("layout");
        const QString elsewhere = dir.filePath("elsewhere");
        // Three starting points: a file where the folder should be, a folder whose lock file is a
        // link, or a folder with the deploy.ini of an earlier run.
        if (fault == "file") {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (fault == "lock link") {
            QVERIFY(QDir().mkpath(folder));
            // The link points to a path that does not exist. Opening it for creation would make
            // that file, which the check on elsewhere below would notice.
            QVERIFY(QFile::link(elsewhere, folder + "/.zorv-download.lock"));
        } else {
            QVERIFY(QDir().mkpath(folder));
            // Planted so that its absence later proves a removal, not merely that nothing was
            // written.
            QFile stale(folder + "/deploy.ini");
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("[InstallConfig]\nlauncherPath=old.exe\n");
        }

        QString error;
        // runLayout() also returns false on a timeout, but error is then still empty and the next
        // check fails, so a hang is not taken for a refusal.
        QVERIFY(!runLayout(folder, &error));
        QVERIFY2(error.contains(errorPart), qPrintable(error));
        if (fault == "file") {
            QVERIFY(error.contains(folder));
            QVERIFY(QFileInfo(folder).isFile());
            return;
        }
        if (fault == "lock link") {
            QVERIFY2(error.endsWith(folder + "/.zorv-download.lock (it is a link)"), qPrintable(error));
            QVERIFY(!QFileInfo::exists(elsewhere));
            // The refusal has to come before the first download.
            QCOMPARE(m_server.requestCount(m_launcherFile), 0);
        }
        QVERIFY(!QFileInfo::exists(folder + "/deploy.ini"));
        QVERIFY(!QFileInfo::exists(folder + "/ZorvRender/Render-Setup.exe"));
        if (fault == "unsigned")
            QVERIFY(error.endsWith(folder + "/ZorvRender/Render-Setup.exe"));
    }
};

ZORV_TEST_GUILESS_MAIN(TestInstallerLayout)
#include "tst_installer_layout.moc"
