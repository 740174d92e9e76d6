#include "deploy_fixture.h"
#include "loopback_server.h"
#include "test_sandbox.h"
#include "tool_run.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// A fleet deployed the way docs/fleet.md tells: the installers downloaded
// once into a folder, that folder copied elsewhere and deployed from with
// the service out of reach, and the run's result read by a machine.
class TestDeployFleet : public DeployTestCase
{
    Q_OBJECT

private:
    LoopbackServer m_server;
    QTemporaryDir m_work{TestSandbox::instance()->root() + QStringLiteral("/fleet-XXXXXX")};
    QString m_layout; // made once, copied by each test that deploys from it
    // The published installers: every copy of them reads its script and
    // records its calls here, under its own file name.
    std::unique_ptr<InstallerFolder> m_published;
    const QString m_deadService = QStringLiteral("http://127.0.0.1:1");

    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static QJsonObject readJson(const QString &path)
    {
        return QJsonDocument::fromJson(readAll(path)).object();
    }

    static bool copyFolder(const QString &from, const QString &to)
    {
        if (!QDir().mkpath(to))
            return false;
        for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            const QString target = to + '/' + entry.fileName();
            if (entry.isDir() ? !copyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
                return false;
        }
        return true;
    }

    static void writeIni(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(content), content.size());
    }

    // The layout copied into a fresh folder whose name holds spaces and
    // Chinese characters.
    QString copyOfLayout(const QString &name)
    {
        const QString copy = m_work.filePath(name + " 部署/zorv");
        [&] { QVERIFY(copyFolder(m_layout, copy)); }();
        return copy;
    }

    QString launcherInstaller(const QString &layout) const
    {
        return layout + "/ZorvLauncher/Launcher Setup.exe";
    }
    QString renderInstaller(const QString &layout) const { return layout + "/ZorvRender/Render-Setup.exe"; }

private slots:
    void initTestCase()
    {
        DeployTestCase::initTestCase();
        QVERIFY(m_work.isValid());
        QVERIFY(m_server.start());
        m_published = std::make_unique<InstallerFolder>(m_signer);
        const QString launcher = m_published->signedInstaller("Launcher Setup.exe", {"install-launcher"});
        const QString render = m_published->signedInstaller("Render-Setup.exe", {"touch-install zorv_launcher.exe"});
        QVERIFY(!launcher.isEmpty() && !render.isEmpty());
        m_server.publishInstaller("ZorvLauncher", "/dl/Launcher Setup.exe", readAll(launcher));
        m_server.publishInstaller("ZorvRender", "/dl/Render-Setup.exe", readAll(render));

        m_layout = m_work.filePath("layout");
        const ToolRun run = runTool({"--region=usa", "--downloadTo=" + m_layout}, {{"ZORV_SERVICE_URL", m_server.baseUrl()}});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err.right(1500)));
        // Standard error is a pipe here: plain lines, none rewritten, and the
        // last line of each product says where its installer is.
        QVERIFY(!run.err.contains('\r'));
        QVERIFY2(run.err.contains("ZorvLauncher  done  " + launcherInstaller(m_layout) + "\n"), qPrintable(run.err.right(1500)));
        QVERIFY2(run.err.contains("ZorvRender  done  " + renderInstaller(m_layout) + "\n"), qPrintable(run.err.right(1500)));
        QVERIFY(run.err.indexOf("ZorvLauncher  done") < run.err.indexOf("ZorvRender  done"));
        QVERIFY(QFileInfo(m_layout + "/deploy.ini").isFile());
    }

    void init()
    {
        DeployTestCase::init();
        for (const QString &name : {"Launcher Setup.exe", "Render-Setup.exe"})
            QFile::remove(m_published->path() + '/' + name + ".calls");
    }

    void deployFromAMovedCopyWithoutTheService()
    {
        NEED_LAUNCHER_FOLDER();
        const QString layout = copyOfLayout("share");
        const QString installPath = m_work.filePath("Program Files/Zorv/Zorv Render");
        const QString resultPath = m_work.filePath("result-success.json");
        const ToolRun run = runTool({"-configPath=" + layout + "/deploy.ini", "-agreeEula=true",
                                     "-installPath=" + installPath, "-resultPath=" + resultPath},
                                    {{"ZORV_SERVICE_URL", m_deadService}});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err.right(1500)));
        QCOMPARE(FakeInstaller::calls(launcherInstaller(layout), m_published->path()).size(), 1);
        QCOMPARE(FakeInstaller::calls(renderInstaller(layout), m_published->path()).size(), 1);
        QVERIFY(run.err.contains("Installer MD5 verified: " + renderInstaller(layout)));

        const QJsonObject result = readJson(resultPath);
        QCOMPARE(result["outcome"].toString(), QString("success"));
        QCOMPARE(result["exitCode"].toInt(-1), 0);
        QCOMPARE(result["message"].toString("x"), QString());
        QVERIFY2(QFileInfo(result["deployLog"].toString()).isFile(), qPrintable(result["deployLog"].toString()));
        const QJsonArray products = result["products"].toArray();
        QCOMPARE(products.size(), 2);
        const QStringList installers{launcherInstaller(layout), renderInstaller(layout)};
        const QStringList names{"ZorvLauncher", "ZorvRender"};
        for (int i = 0; i < 2; ++i) {
            const QJsonObject p = products[i].toObject();
            QCOMPARE(p["name"].toString(), names[i]);
            QCOMPARE(p["installerPath"].toString(), installers[i]);
            QCOMPARE(p["digestChecked"].toBool(false), true);
            QCOMPARE(p["installerExitCode"].toInt(-1), 0);
            QCOMPARE(p["outcome"].toString(), QString("installed"));
            QVERIFY(p["seconds"].toDouble(-1) >= 0);
        }
    }

    // Whatever is wrong with a copied folder, nothing runs, and the message
    // and the result name the file.
    void damagedCopyRefused_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message"); // %1: the copy's folder
        QTest::newRow("another signed installer") << "swap" << "Installer MD5 verification failed: %1/ZorvRender/Render-Setup.exe";
        QTest::newRow("installer missing") << "remove" << "Installer not found: %1/ZorvRender/Render-Setup.exe";
        QTest::newRow("malformed digest") << "digest" << "Malformed renderMd5 for %1/ZorvRender/Render-Setup.exe in %1/deploy.ini: 12345";
        QTest::newRow("outside the folder") << "outside" << "renderPath in %1/deploy.ini is refused: ..\\..\\x.exe lies outside the folder of the configuration file";
    }

    void damagedCopyRefused()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        const QString layout = copyOfLayout("damaged " + damage);
        const QString ini = layout + "/deploy.ini";
        QString iniText = QString::fromUtf8(readAll(ini));
        if (damage == "swap") {
            QVERIFY(QFile::remove(renderInstaller(layout)));
            QVERIFY(QFile::copy(m_folder->signedInstaller("other", {"exit 0"}), renderInstaller(layout)));
        } else if (damage == "remove") {
            QVERIFY(QFile::remove(renderInstaller(layout)));
        } else if (damage == "digest") {
            iniText.replace(QRegularExpression("renderMd5=\\w+"), "renderMd5=12345");
        } else if (damage == "outside") {
            iniText.replace(QRegularExpression("renderPath=[^\n]+"), "renderPath=..\\..\\x.exe");
        }
        writeIni(ini, iniText.toUtf8());

        const QString resultPath = m_work.filePath("result-" + damage + ".json");
        const ToolRun run = runTool({"-configPath=" + ini, "-agreeEula=true",
                                     "-installPath=" + m_work.filePath("install " + damage),
                                     "-resultPath=" + resultPath},
                                    {{"ZORV_SERVICE_URL", m_deadService}});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        const QString expected = message.arg(layout);
        // The console shows the text as Qt's debug stream writes it, with
        // each backslash doubled; the result file holds it as it is.
        QString onConsole = expected;
        onConsole.replace("\\", "\\\\");
        QVERIFY2(run.err.contains("[ERROR] " + onConsole + "\n"), qPrintable(run.err.right(1500)));
        QVERIFY(FakeInstaller::calls(launcherInstaller(layout), m_published->path()).isEmpty());

        const QJsonObject result = readJson(resultPath);
        QCOMPARE(result["outcome"].toString(), QString("failure"));
        QCOMPARE(result["exitCode"].toInt(-1), 1);
        QCOMPARE(result["message"].toString(), expected);
        for (const QJsonValue &p : result["products"].toArray()) {
            QCOMPARE(p.toObject()["outcome"].toString(), QString("notRun"));
            QVERIFY(p.toObject()["installerExitCode"].isNull());
        }
    }

    void resultOfAFailedInstaller_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonValue>("exitCode");
        QTest::addColumn<QJsonValue>("signal");
        QTest::newRow("exits 3") << "exit 3" << "ZorvRender installation failed with exit code: 3" << QJsonValue(3)
                                 << QJsonValue();
        // Killed by SIGABRT: the installer gave no exit code, and the run
        // did not fail to start it.
        QTest::newRow("crashes") << "crash" << "ZorvRender installer crashed (killed by signal 6)" << QJsonValue()
                                 << QJsonValue(6);
        QTest::newRow("cannot be started")
            << "not-executable" << "Failed to start installer for ZorvRender - Error: 0 (execvp: Permission denied)"
            << QJsonValue() << QJsonValue();
    }

    void resultOfAFailedInstaller()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, message);
        QFETCH(QJsonValue, exitCode);
        QFETCH(QJsonValue, signal);
        NEED_LAUNCHER_FOLDER();
        const QString launcher = m_folder->signedInstaller("launcher", {"install-launcher"});
        const QString render =
            m_folder->signedInstaller("render", scenario == "not-executable" ? QStringList() : QStringList{scenario});
        if (scenario == "not-executable")
            QVERIFY(QFile::setPermissions(render, QFileDevice::ReadOwner));
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        const QString resultPath = m_work.filePath("result " + row + ".json");
        const ToolRun run = runTool({"-launcherPath=" + launcher, "-renderPath=" + render, "-agreeEula=true",
                                     "-installPath=" + m_work.filePath("install " + row), "-resultPath=" + resultPath});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        const QJsonObject result = readJson(resultPath);
        QCOMPARE(result["outcome"].toString(), QString("failure"));
        QCOMPARE(result["exitCode"].toInt(-1), 1);
        QCOMPARE(result["message"].toString(), message);
        const QJsonArray products = result["products"].toArray();
        QCOMPARE(products.size(), 2);
        const QJsonObject l = products[0].toObject();
        QCOMPARE(l["outcome"].toString(), QString("installed"));
        QCOMPARE(l["installerExitCode"].toInt(-1), 0);
        QVERIFY(l["installerSignal"].isNull());
        QCOMPARE(l["digestChecked"].toBool(true), false);
        const QJsonObject r = products[1].toObject();
        QCOMPARE(r["name"].toString(), QString("ZorvRender"));
        QCOMPARE(r["installerPath"].toString(), render);
        QCOMPARE(r["outcome"].toString(), QString("failed"));
        QCOMPARE(r["installerExitCode"], exitCode);
        QCOMPARE(r["installerSignal"], signal);
    }

    void resultOfAValidationFailure()
    {
        const QString launcher = m_folder->signedInstaller("launcher", {"install-launcher"});
        const QString resultPath = m_work.filePath("result-validation.json");
        const ToolRun run = runTool({"-launcherPath=" + launcher, "-resultPath=" + resultPath});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        const QJsonObject result = readJson(resultPath);
        QCOMPARE(result["outcome"].toString(), QString("failure"));
        QCOMPARE(result["exitCode"].toInt(-1), 1);
        QCOMPARE(result["message"].toString(), QString("You must agree to the EULA by setting agreeEula=true"));
        const QJsonArray products = result["products"].toArray();
        QCOMPARE(products.size(), 1);
        QCOMPARE(products[0].toObject()["name"].toString(), QString("ZorvLauncher"));
        QCOMPARE(products[0].toObject()["installerPath"].toString(), launcher);
        QCOMPARE(products[0].toObject()["outcome"].toString(), QString("notRun"));
    }

    void resultPathRefusedBeforeAnythingRuns_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("folder missing") << "no such folder/result.json";
        QTest::newRow("names a folder") << ".";
    }

    void resultPathRefusedBeforeAnythingRuns()
    {
        QFETCH(QString, relative);
        const QString launcher = m_folder->signedInstaller("launcher", {"install-launcher"});
        const QString resultPath = m_work.filePath(relative);
        const ToolRun run = runTool({"-launcherPath=" + launcher, "-agreeEula=true", "-resultPath=" + resultPath});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("[ERROR] Cannot write the result file:"), qPrintable(run.err.right(1500)));
        QVERIFY(FakeInstaller::calls(launcher).isEmpty());
    }

    void downloadToRefused_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder is a file") << "live" << "The download folder is a file, not a folder: ";
        QTest::newRow("service unreachable") << "dead" << "Download failed for ZorvLauncher: ";
    }

    void downloadToRefused()
    {
        QFETCH(QString, service);
        QFETCH(QString, message);
        const QString target = m_work.filePath("target-" + service);
        if (service == "live")
            writeIni(target, "not a folder");
        const ToolRun run = runTool({"--downloadTo=" + target},
                                    {{"ZORV_SERVICE_URL", service == "live" ? m_server.baseUrl() : m_deadService}});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(message), qPrintable(run.err.right(1500)));
        QVERIFY(!QFileInfo::exists(target + "/deploy.ini"));
        if (service == "dead")
            QVERIFY2(run.err.contains("ZorvLauncher  failed\n"), qPrintable(run.err.right(1500)));
    }
};

ZORV_TEST_GUILESS_MAIN(TestDeployFleet)
#include "tst_deploy_fleet.moc"
