/*
 * Drives the deployment tool as a separate process and judges it from outside, by its exit code,
 * standard error, result file, logs and the calls recorded by fake installers. Setup publishes two
 * signed installers on a loopback server and has the tool download them once into a layout folder.
 * Tests that deploy from a folder take their own copy of that layout, so damage to one copy never
 * reaches another, and they point the tool at a dead address. The download tests talk to the live
 * server, some with slowed transfers, and must undo those faults because the server is shared by
 * the whole run.
 */
#include "deploy_fixture.h"
#include "loopback_server.h"
#include "test_mount.h"
#include "test_sandbox.h"
#include "tool_run.h"

#include <QCryptographicHash>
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
    // The folder is created with the test object, before any slot runs, so whether that worked can
    // only be checked later, in initTestCase.
    QTemporaryDir m_work{TestSandbox::instance()->root() + QStringLiteral("/fleet-XXXXXX")};
    QString m_layout; // made once, copied by each test that deploys from it
    // The published installers: every copy of them reads its script and
    // records its calls here, under its own file name.
    std::unique_ptr<InstallerFolder> m_published;
    // Port 1 on the local machine, where no service is expected to answer; a run given this
    // address fails as soon as it needs the network.
    const QString m_deadService = QStringLiteral("http://127.0.0.1:1");

    // A missing file and an empty one both give an empty array, so a caller that must tell them
    // apart has to ask for the file's existence as well.
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A file that is missing, is not JSON or holds no object gives an empty object. Lookups in it
    // then fall back to their defaults, which is why the checks pass defaults such as -1 that
    // differ from the value they expect.
    static QJsonObject readJson(const QString &path)
    {
        return QJsonDocument::fromJson(readAll(path)).object();
    }

    // Copies depth first and stops at the first failure, leaving what was copied so far.
    // QFile::copy does not overwrite, so the target folder must not already hold files of the same
    // names.
    static bool copyFolder(const QString &from, const QString &to)
    {
        if (!QDir().mkpath(to))
            return false;
        // Without QDir::Hidden in the filter, hidden entries are left out of the copy.
        for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            const QString target = to + '/' + entry.fileName();
            if (entry.isDir() ? !copyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
                return false;
        }
        return true;
    }

    // Replaces the whole content of any small file, not just an ini. The file is closed on return,
    // so a tool started afterwards sees all of it. A failed check returns from this helper only;
    // the calling test goes on.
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
        // QVERIFY leaves its function with a bare return, which does not compile where a QString
        // is due; the lambda gives it a void function to leave. After a failed copy the failure is
        // recorded, but the caller still receives the path.
        [&] { QVERIFY(copyFolder(m_layout, copy)); }();
        return copy;
    }

    // Why the deploy.ini in folder vouches for something that is not there
    // as it says; empty when it is sound or absent.
    static QString brokenPromise(const QString &folder)
    {
        // The configuration is read once and both products are checked against that one reading,
        // so a file replaced in the meantime cannot mix two versions of the promises.
        const QByteArray ini = readAll(folder + "/deploy.ini");
        if (ini.isEmpty())
            return QFileInfo::exists(folder + "/deploy.ini") ? QString("deploy.ini is empty") : QString();
        QString problems;
        // Both products have to be vouched for. If deploy.ini left out the render entries, the
        // captured path and digest would be empty and the product would be reported as a mismatch.
        for (const QString prefix : {"launcher", "render"}) {
            const QRegularExpression path(prefix + "Path=\"([^\"]+)\"");
            // Only 32 lowercase hexadecimal digits count as a digest. A value such as 12345 does
            // not match, leaves the capture empty and is reported below.
            const QRegularExpression md5(prefix + "Md5=([0-9a-f]{32})");
            const QString text = QString::fromUtf8(ini);
            const QString file = folder + '/' + path.match(text).captured(1);
            const QString digest = md5.match(text).captured(1);
            // An installer that is not there reads as zero bytes, whose hash differs from the
            // digest of a real installer, so absence and damage are caught by the same comparison.
            // The byte count in the message helps to tell them apart.
            const QByteArray bytes = readAll(file);
            if (digest.isEmpty() ||
                QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() != digest)
                problems += QStringLiteral("%1 (%2 bytes) does not match %3; ")
                                .arg(file)
                                .arg(bytes.size())
                                .arg(digest);
        }
        return problems;
    }

    // The tool started on its own, with an instance key of its own: as run
    // by another user, so that only the folder can keep two runs apart.
    void startTool(QProcess &tool, const QStringList &args, const QString &keyFolder)
    {
        QVERIFY(QDir().mkpath(keyFolder));
        // The XDG specification wants the runtime directory to be accessible to its owner alone,
        // mode 0700.
        QVERIFY(QFile::setPermissions(keyFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // setProcessEnvironment replaces the whole environment, so the two changes are made on a
        // copy of the current one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZORV_SERVICE_URL", m_server.baseUrl());
        env.insert("XDG_RUNTIME_DIR", keyFolder);
        tool.setProcessEnvironment(env);
        tool.start(toolPath(), args);
        QVERIFY(tool.waitForStarted());
    }

    // Holds the place the tool itself gives the installer below a download folder; initTestCase
    // checks it against the tool's output. It serves m_layout and its copies alike.
    QString launcherInstaller(const QString &layout) const
    {
        return layout + "/ZorvLauncher/Launcher Setup.exe";
    }
    QString renderInstaller(const QString &layout) const { return layout + "/ZorvRender/Render-Setup.exe"; }

private slots:
    void initTestCase()
    {
        // This method hides the base class's method of the same name, which therefore has to be
        // called explicitly, and first, before its members are used.
        DeployTestCase::initTestCase();
        QVERIFY(m_work.isValid());
        QVERIFY(m_server.start());
        m_published = std::make_unique<InstallerFolder>(m_signer);
        const QString launcher = m_published->signedInstaller("Launcher Setup.exe", {"install-launcher"});
        // The two scripts differ, so the published files have different bytes and different
        // digests.
        const QString render = m_published->signedInstaller("Render-Setup.exe", {"touch-install zorv_launcher.exe"});
        QVERIFY(!launcher.isEmpty() && !render.isEmpty());
        m_server.publishInstaller("ZorvLauncher", "/dl/Launcher Setup.exe", readAll(launcher));
        m_server.publishInstaller("ZorvRender", "/dl/Render-Setup.exe", readAll(render));

        m_layout = m_work.filePath("layout");
        // The one download that the later tests build on. If it fails, Qt Test runs none of the
        // test functions.
        const ToolRun run = runTool({"--region=usa", "--downloadTo=" + m_layout}, {{"ZORV_SERVICE_URL", m_server.baseUrl()}});
        // On failure only the last 1500 characters of the output are shown, here and in the other
        // tests, which is where the reason for an exit stands.
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err.right(1500)));
        // Standard error is a pipe here: plain lines, none rewritten, and the
        // last line of each product says where its installer is.
        QVERIFY(!run.err.contains('\r'));
        // The line break is part of the expected text, so the path must end the line with nothing
        // after it.
        QVERIFY2(run.err.contains("ZorvLauncher  done  " + launcherInstaller(m_layout) + "\n"), qPrintable(run.err.right(1500)));
        QVERIFY2(run.err.contains("ZorvRender  done  " + renderInstaller(m_layout) + "\n"), qPrintable(run.err.right(1500)));
        QVERIFY(run.err.indexOf("ZorvLauncher  done") < run.err.indexOf("ZorvRender  done"));
        QVERIFY(QFileInfo(m_layout + "/deploy.ini").isFile());
    }

    void init()
    {
        DeployTestCase::init();
        // All copies of the layout record their calls in the published folder, so a record left by
        // one test would be counted by the next: a single run would show as two calls. Removal
        // fails harmlessly when there is no record yet.
        for (const QString &name : {"Launcher Setup.exe", "Render-Setup.exe"})
            QFile::remove(m_published->path() + '/' + name + ".calls");
    }

    void deployFromAMovedCopyWithoutTheService()
    {
        NEED_LAUNCHER_FOLDER();
        const QString layout = copyOfLayout("share");
        const QString installPath = m_work.filePath("Program Files/Zorv/Zorv Render");
        const QString resultPath = m_work.filePath("result-success.json");
        // No installer path is given: both have to come from deploy.ini in the copy. As that copy
        // lies elsewhere than the download, paths tied to the original folder would show up in the
        // checks below.
        const ToolRun run = runTool({"-configPath=" + layout + "/deploy.ini", "-agreeEula=true",
                                     "-installPath=" + installPath, "-resultPath=" + resultPath},
                                    {{"ZORV_SERVICE_URL", m_deadService}});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err.right(1500)));
        // The installer is named by its place in the copy, but its calls are looked up in the
        // published folder, where every copy records them.
        QCOMPARE(FakeInstaller::calls(launcherInstaller(layout), m_published->path()).size(), 1);
        QCOMPARE(FakeInstaller::calls(renderInstaller(layout), m_published->path()).size(), 1);
        QVERIFY(run.err.contains("Installer MD5 verified: " + renderInstaller(layout)));

        const QJsonObject result = readJson(resultPath);
        QCOMPARE(result["outcome"].toString(), QString("success"));
        QCOMPARE(result["exitCode"].toInt(-1), 0);
        // The default "x" makes a missing message fail, while one that is present and empty
        // passes.
        QCOMPARE(result["message"].toString("x"), QString());
        QVERIFY2(QFileInfo(result["deployLog"].toString()).isFile(), qPrintable(result["deployLog"].toString()));
        const QJsonArray products = result["products"].toArray();
        QCOMPARE(products.size(), 2);
        // The products are compared by position: launcher first, render second, the order in which
        // they are installed.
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
        // The replacement is signed too, so it is the digest recorded in deploy.ini that has to
        // give it away.
        QTest::newRow("another signed installer") << "swap" << "Installer MD5 verification failed: %1/ZorvRender/Render-Setup.exe";
        QTest::newRow("installer missing") << "remove" << "Installer not found: %1/ZorvRender/Render-Setup.exe";
        // The folder appears twice in this message; QString::arg fills every %1 with the same
        // argument, so one call in the test is enough.
        QTest::newRow("malformed digest") << "digest" << "Malformed renderMd5 for %1/ZorvRender/Render-Setup.exe in %1/deploy.ini: 12345";
        // The copy lies two levels below the work folder, so ..\..\x.exe would lead to x.exe in
        // the work folder itself, outside the copy.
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
            // QFile::copy refuses an existing target, hence the removal just before. The file
            // keeps the name deploy.ini expects and changes only in content.
            QVERIFY(QFile::copy(m_folder->signedInstaller("other", {"exit 0"}), renderInstaller(layout)));
        } else if (damage == "remove") {
            QVERIFY(QFile::remove(renderInstaller(layout)));
        } else if (damage == "digest") {
            iniText.replace(QRegularExpression("renderMd5=\\w+"), "renderMd5=12345");
        } else if (damage == "outside") {
            // The pattern has no capture groups, so the backslashes in the replacement are taken
            // literally and the file receives ..\..\x.exe.
            iniText.replace(QRegularExpression("renderPath=[^\n]+"), "renderPath=..\\..\\x.exe");
        }
        // For the rows that damage only the installer, this writes back the text as it was read.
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
        // The launcher's own file is sound and would be installed first, so an empty record shows
        // that both products are checked before either is run.
        QVERIFY(FakeInstaller::calls(launcherInstaller(layout), m_published->path()).isEmpty());

        const QJsonObject result = readJson(resultPath);
        QCOMPARE(result["outcome"].toString(), QString("failure"));
        QCOMPARE(result["exitCode"].toInt(-1), 1);
        QCOMPARE(result["message"].toString(), expected);
        for (const QJsonValue &p : result["products"].toArray()) {
            QCOMPARE(p.toObject()["outcome"].toString(), QString("notRun"));
            // isNull() is false for a key that is absent, so the result must carry the field with
            // an explicit null.
            QVERIFY(p.toObject()["installerExitCode"].isNull());
        }
    }

    void resultOfAFailedInstaller_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("message");
        // A default QJsonValue is null, not undefined. A row with QJsonValue() therefore asks for
        // the field to be present and null; leaving it out would not compare equal.
        QTest::addColumn<QJsonValue>("exitCode");
        QTest::addColumn<QJsonValue>("signal");
        QTest::newRow("exits 3") << "exit 3" << "ZorvRender installation failed with exit code: 3" << QJsonValue(3)
                                 << QJsonValue();
        // Killed by SIGABRT: the installer gave no exit code, and the run
        // did not fail to start it.
        QTest::newRow("crashes") << "crash" << "ZorvRender installer crashed (killed by signal 6)" << QJsonValue()
                                 << QJsonValue(6);
        // With no process there is neither exit code nor signal, so both are null. The 0 in the
        // message is QProcess::FailedToStart.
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
        // The installer that cannot be started gets no script, since none of it would run.
        const QString render =
            m_folder->signedInstaller("render", scenario == "not-executable" ? QStringList() : QStringList{scenario});
        // The file stays readable, so it can still be examined, but without an execute permission
        // execvp refuses it.
        if (scenario == "not-executable")
            QVERIFY(QFile::setPermissions(render, QFileDevice::ReadOwner));
        // The row's name goes into the paths, so no row can read the result another one left
        // behind.
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        const QString resultPath = m_work.filePath("result " + row + ".json");
        // The installers are named directly, without a deploy.ini, so there is no digest to
        // compare; this is why digestChecked has to be false below.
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
        // The launcher ran before render failed, and its success must survive in a result whose
        // overall outcome is failure.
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
        // agreeEula is left out on purpose. Only a launcher is given, so the result lists one
        // product, not two, and marks it as not run.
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

    // The installation filled the file system of the result's folder: the
    // run says so and ends with 1, and the result of the run before stays.
    void resultOnAFullDisk()
    {
        NEED_LAUNCHER_FOLDER();
        const QString folder = m_work.filePath("small disk");
        QVERIFY(QDir().mkpath(folder));
        const TmpfsMount mount(folder, QStringLiteral("size=256k"));
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));
        const QString resultPath = folder + "/zorv-result.json";
        const QByteArray earlier = "{\"outcome\": \"success\"}\n";
        // The earlier result has to be written before the disk is filled, as there would be no
        // room for it afterwards.
        writeIni(resultPath, earlier);
        const QString launcher = m_folder->signedInstaller("launcher", {"install-launcher"});
        QVERIFY(fillFileSystem(folder + "/filler"));

        // The logs and the installation go to the work folder, outside the small mount, so the
        // result file is the only one that meets the full disk.
        const QString logs = m_work.filePath("logs full");
        const ToolRun run =
            runTool({"-launcherPath=" + launcher, "-agreeEula=true", "-logDirPath=" + logs,
                     "-installPath=" + m_work.filePath("install full"), "-resultPath=" + resultPath});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        // With no output the index is -1, for which value() returns an empty string; the check
        // below then fails with a message instead of an assertion.
        const QString line = run.errLines().value(run.errLines().size() - 1);
        // The reason is taken from strerror, so the expected text is the system's own wording for
        // a full disk.
        QVERIFY2(line.startsWith("[ERROR] Cannot write the result file:") &&
                     line.contains(QString::fromLocal8Bit(strerror(ENOSPC))),
                 qPrintable(run.err.right(1500)));
        QVERIFY2(!run.err.contains("Result written to"), qPrintable(run.err.right(1500)));
        QCOMPARE(readAll(resultPath), earlier);
        // Hidden files are listed too, so a partly written temporary file left beside the result
        // would be noticed. The expected names are in entryList's default order, by name.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList({"filler", "zorv-result.json"}));
        // What the deployment did is still on record.
        const QStringList logFiles = deploymentLogs(logs);
        QCOMPARE(logFiles.size(), 1);
        QVERIFY(deploymentLogMessages(logFiles.first()).contains("Deployment completed successfully!"));
    }

    void resultPathRefusedBeforeAnythingRuns_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("folder missing") << "no such folder/result.json";
        // The path then ends in "/." and means the work folder itself, which exists but cannot be
        // written as a file.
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
        // Every other argument is in order, so the launcher would have run if the result path were
        // tried only at the end.
        QVERIFY(FakeInstaller::calls(launcher).isEmpty());
    }

    // Two runs into one folder, the second while the first downloads: the
    // second waits for the first, and at no moment does a deploy.ini name a
    // file that is not there with its digest.
    void twoDownloadsIntoOneFolderTakeTurns()
    {
        const QString target = m_work.filePath("two runs");
        ServerFault slow;
        // Pieces of 8192 bytes at 40 ms apart come to about 200 KB a second, slow enough for the
        // second run to start while the first is still downloading.
        slow.pieceDelayMs = 40;
        slow.pieceBytes = 8192;
        m_server.setFault("/dl/Launcher Setup.exe", slow);
        m_server.setFault("/dl/Render-Setup.exe", slow);
        // initTestCase has already fetched the same path; the request count at the end must cover
        // these two runs only.
        m_server.clearRequests();
        // The guard also runs when a check returns early; otherwise the shared server would stay
        // slow for later tests.
        const auto cleanUp = qScopeGuard([this] {
            m_server.clearFault("/dl/Launcher Setup.exe");
            m_server.clearFault("/dl/Render-Setup.exe");
        });

        QProcess first;
        QProcess second;
        // Declared after the processes, so it runs before they are destroyed: neither QProcess
        // goes away with its tool still running. For a tool that has ended, both calls do nothing.
        const auto stop = qScopeGuard([&] {
            for (QProcess *tool : {&first, &second}) {
                tool->kill();
                tool->waitForFinished();
            }
        });
        startTool(first, {"--downloadTo=" + target}, m_work.filePath("key of the first"));
        if (QTest::currentTestFailed())
            return;
        // Once bytes flow, the first run is known to be downloading, so the second is sure to come
        // later and be the one that waits.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.bytesSent("/dl/Launcher Setup.exe") > 0, 30000);
        startTool(second, {"--downloadTo=" + target}, m_work.filePath("key of the second"));
        if (QTest::currentTestFailed())
            return;

        QStringList broken;
        QElapsedTimer clock;
        clock.start();
        // Looks at the folder again and again until both runs end or two minutes pass. The two
        // short waits pause each round for at most about 10 ms and let QProcess notice an exit.
        while ((first.state() != QProcess::NotRunning || second.state() != QProcess::NotRunning) &&
               clock.elapsed() < 120000) {
            const QString problem = brokenPromise(target);
            // Each distinct problem is kept once; a lasting one would otherwise be added in every
            // round.
            if (!problem.isEmpty() && !broken.contains(problem))
                broken << problem;
            first.waitForFinished(5);
            second.waitForFinished(5);
        }
        const QString firstErr = QString::fromUtf8(first.readAllStandardError());
        const QString secondErr = QString::fromUtf8(second.readAllStandardError());
        const QString both = firstErr.right(1500) + "\n----\n" + secondErr.right(1500);
        // The loop may also have ended by its time limit, and an exit code means something only
        // after the process has ended, so the states are checked first.
        QCOMPARE(first.state(), QProcess::NotRunning);
        QCOMPARE(second.state(), QProcess::NotRunning);
        QVERIFY2(first.exitCode() == 0 && second.exitCode() == 0, qPrintable(both));
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));
        QVERIFY2(secondErr.contains("Another download into " + target + " is running; waiting for it to end"),
                 qPrintable(both));
        // brokenPromise is also empty when there is no deploy.ini, so its existence is checked
        // separately.
        QVERIFY(QFileInfo(target + "/deploy.ini").isFile());
        QCOMPARE(brokenPromise(target), QString());
        // The second found the first's installers in place and verified.
        QCOMPARE(m_server.requestCount("/dl/Launcher Setup.exe"), 1);
    }

    // Ctrl+C, a closed console or a service manager's stop during the
    // download: the last line says so.
    void interruptedDownloadSaysSo()
    {
        const QString target = m_work.filePath("interrupted");
        ServerFault trickle;
        // 1024 bytes every 200 ms is about 5 KB a second, which leaves time to stop the tool in
        // the middle of the installer.
        trickle.pieceDelayMs = 200;
        trickle.pieceBytes = 1024;
        m_server.setFault("/dl/Launcher Setup.exe", trickle);
        m_server.clearRequests();
        const auto cleanUp = qScopeGuard([this] { m_server.clearFault("/dl/Launcher Setup.exe"); });

        QProcess tool;
        startTool(tool, {"--downloadTo=" + target}, m_work.filePath("key of the interrupted"));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(m_server.bytesSent("/dl/Launcher Setup.exe") > 0, 30000);
        tool.terminate();
        QVERIFY(tool.waitForFinished(30000));
        // On Unix terminate() sends SIGTERM. A tool killed by it would count as CrashExit, so
        // NormalExit shows that it caught the signal and ended by itself.
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 1);
        const QStringList lines =
            QString::fromUtf8(tool.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        // last() must not be called on an empty list.
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last(),
                 "[ERROR] Download interrupted; a run into " + target + " again resumes what arrived");
        // The configuration may vouch only for complete installers, so an interrupted run must
        // leave none behind.
        QVERIFY(!QFileInfo::exists(target + "/deploy.ini"));
    }

    void downloadToRefused_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("message");
        // Both messages are only beginnings; what follows, a path or a network error, is not
        // compared.
        QTest::newRow("folder is a file") << "live" << "The download folder is a file, not a folder: ";
        QTest::newRow("service unreachable") << "dead" << "Download failed for ZorvLauncher: ";
    }

    void downloadToRefused()
    {
        QFETCH(QString, service);
        QFETCH(QString, message);
        const QString target = m_work.filePath("target-" + service);
        // A plain file takes the place of the download folder. The service is live in this row, so
        // the refusal can only come from the target.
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

// The class with Q_OBJECT is defined in a .cpp file, so moc's output has to be included here,
// after the full definition.
ZORV_TEST_GUILESS_MAIN(TestDeployFleet)
#include "tst_deploy_fleet.moc"
