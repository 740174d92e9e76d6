/*
 * Checks the JSON result that a run leaves for other software: first its fields, then the way it
 * reaches the disk. The field test fills the result structures by hand and reads the output of
 * toJson back. The other tests use DeployResultFile, where checkWritable must leave everything as
 * it found it, and write must either replace the file whole or keep the earlier one. Each of these
 * works in a temporary folder of its own, so that a listing shows whatever was left beside the
 * result.
 */
#include "deploy_result.h"
#include "test_mount.h"
#include "test_sandbox.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// The file a deployment system reads after a run.
class TestDeployResult : public QObject
{
    Q_OBJECT

private:
    // On broken JSON the test is marked as failed and an empty object is returned, so the caller's
    // own comparisons fail as well.
    static QJsonObject parse(const QByteArray &json)
    {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
        // QVERIFY2 leaves its function with a bare return, which does not compile where a value
        // must be returned; the lambda gives it a void function to leave.
        [&] { QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString())); }();
        return doc.object();
    }

    // The fallback text equals no JSON result, while an empty array could be mistaken for an empty
    // file.
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

private slots:
    void fields()
    {
        DeployResult result;
        result.success = false;
        result.exitCode = 1;
        result.deployLogPath = "/logs/zorv_deploy_1.log";
        result.message = "ZorvRender installation failed with exit code: 3";
        ProductResult launcher;
        launcher.name = "ZorvLauncher";
        launcher.installerPath = "/share/ZorvLauncher/L.exe";
        launcher.digestChecked = true;
        launcher.ran = true;
        launcher.installerExitCode = 0;
        launcher.outcome = ProductResult::Outcome::Installed;
        // Seconds are written to one decimal: 12.345 comes out as 12.3, and 0.04 for Render as
        // 0.0.
        launcher.seconds = 12.345;
        ProductResult render;
        render.name = "ZorvRender";
        render.installerPath = "/share/ZorvRender/R.exe";
        render.ran = true;
        render.installerExitCode = 3;
        render.outcome = ProductResult::Outcome::Failed;
        render.seconds = 0.04;
        ProductResult lite;
        // Only a name and a path are set. The rest are the defaults of ProductResult, which must
        // read as a product that was not run.
        lite.name = "ZorvLite";
        lite.installerPath = "/share/lite.exe";
        ProductResult plugin;
        plugin.name = "ZorvDCCPlugin-1";
        // ran and an exit code are set beside crashed, so crashed has to win: the 11 must come out
        // as the signal and not as an exit code.
        plugin.ran = true;
        plugin.installerExitCode = 11;
        plugin.crashed = true;
        plugin.installerSignal = 11;
        plugin.outcome = ProductResult::Outcome::Failed;
        result.products = {launcher, render, lite, plugin};

        const QJsonObject o = parse(result.toJson());
        // QJsonObject returns its keys sorted, so this checks the set of names and not their order
        // in the text. A field added to the result must be added here too.
        QCOMPARE(o.keys(), QStringList({"deployLog", "exitCode", "message", "outcome", "products"}));
        QCOMPARE(o["outcome"].toString(), QString("failure"));
        // The default given to toInt and toBool is the wrong answer each time, so a missing or
        // mistyped field fails and does not pass as 0 or false.
        QCOMPARE(o["exitCode"].toInt(-1), 1);
        QCOMPARE(o["deployLog"].toString(), QString("/logs/zorv_deploy_1.log"));
        QCOMPARE(o["message"].toString(), result.message);
        const QJsonArray products = o["products"].toArray();
        QCOMPARE(products.size(), 4);
        const QJsonObject l = products[0].toObject();
        QCOMPARE(l.keys(), QStringList({"digestChecked", "installerExitCode", "installerPath", "installerSignal",
                                        "name", "outcome", "seconds"}));
        QCOMPARE(l["name"].toString(), QString("ZorvLauncher"));
        QCOMPARE(l["installerPath"].toString(), QString("/share/ZorvLauncher/L.exe"));
        QCOMPARE(l["digestChecked"].toBool(false), true);
        QCOMPARE(l["installerExitCode"].toInt(-1), 0);
        QCOMPARE(l["outcome"].toString(), QString("installed"));
        QCOMPARE(l["seconds"].toDouble(), 12.3);
        const QJsonObject r = products[1].toObject();
        QCOMPARE(r["digestChecked"].toBool(true), false);
        QCOMPARE(r["installerExitCode"].toInt(-1), 3);
        QCOMPARE(r["outcome"].toString(), QString("failed"));
        QCOMPARE(r["seconds"].toDouble(), 0.0);
        // isNull is false for a key that is absent, so the field must be there and hold null.
        QVERIFY(l["installerSignal"].isNull());
        QVERIFY(r["installerSignal"].isNull());
        // A product that never ran has no exit code, not a made-up 0.
        const QJsonObject n = products[2].toObject();
        QVERIFY(n["installerExitCode"].isNull());
        QCOMPARE(n["outcome"].toString(), QString("notRun"));
        QVERIFY(n["installerSignal"].isNull());
        // A crash has a signal, and no exit code, whatever number Qt gave.
        const QJsonObject c = products[3].toObject();
        QVERIFY(c["installerExitCode"].isNull());
        QCOMPARE(c["installerSignal"].toInt(-1), 11);
        QCOMPARE(c["outcome"].toString(), QString("failed"));

        DeployResult ok;
        ok.success = true;
        ok.exitCode = 0;
        const QJsonObject s = parse(ok.toJson());
        QCOMPARE(s["outcome"].toString(), QString("success"));
        QCOMPARE(s["exitCode"].toInt(-1), 0);
        // A run without a log path writes null, not an empty string.
        QVERIFY(s["deployLog"].isNull());
        QVERIFY(s["products"].toArray().isEmpty());
    }

    void writeReplacesWholeAndLeavesNothingBeside()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("result.json");
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // Far longer than the new result: overwriting from the start without truncating would
            // leave a tail of x behind.
            old.write(QByteArray(100000, 'x'));
        }
        DeployResult result;
        result.exitCode = 1;
        result.message = "launcherPath is required";
        QString reason;
        QVERIFY2(DeployResultFile::checkWritable(path, &reason), qPrintable(reason));
        // The check leaves the old file alone.
        QCOMPARE(QFileInfo(path).size(), 100000);
        QVERIFY2(DeployResultFile::write(path, result, &reason), qPrintable(reason));
        QCOMPARE(readAll(path), result.toJson());
        // Hidden names are listed too, so a temporary file that the write forgot would show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList("result.json"));
    }

    // The result's folder may be one where anyone adds names (a temporary
    // folder); a link found at the name is replaced, never written through,
    // and the check before the run creates nothing where it points.
    void linkAtTheNameIsReplaced_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file of someone else's") << true;
        QTest::newRow("link to a name in another folder") << false;
    }

    void linkAtTheNameIsReplaced()
    {
        QFETCH(bool, targetExists);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("elsewhere"));
        QVERIFY(QDir(dir.path()).mkdir("results"));
        const QString target = dir.filePath("elsewhere/precious");
        const QByteArray original = "not a result\n";
        if (targetExists) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(original), qint64(original.size()));
        }
        const QString path = dir.filePath("results/result.json");
        QVERIFY(QFile::link(target, path));

        DeployResult result;
        result.message = "launcherPath is required";
        QString reason;
        QVERIFY2(DeployResultFile::checkWritable(path, &reason), qPrintable(reason));
        // The check must not already have replaced the link; that is left to the write.
        QVERIFY(QFileInfo(path).isSymLink());
        QVERIFY2(DeployResultFile::write(path, result, &reason), qPrintable(reason));

        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(readAll(path), result.toJson());
        // With a target, the folder still holds that one file; without one it stays empty. Either
        // way nothing was created through the link.
        QCOMPARE(QDir(dir.filePath("elsewhere")).entryList(QDir::Files | QDir::Hidden),
                 targetExists ? QStringList("precious") : QStringList());
        if (targetExists)
            QCOMPARE(readAll(target), original);
        // QDir::System adds dangling links, which QDir::Files alone leaves out.
        QCOMPARE(QDir(dir.filePath("results")).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList("result.json"));
        // Read by the deployment system, written by nobody else.
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type and keeps the setuid, setgid and sticky bits, so the mode
        // must be exactly 0644 with none of them set.
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
    }

    // A result folder on a file system that the run filled: the write says
    // so, and the result of an earlier run stays as it was.
    void fullDiskKeepsTheEarlierResult()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Covers the temporary folder with a file system of 256 KiB that can be filled without
        // touching the real disk. Declared after dir, so it is destroyed before dir removes the
        // folder.
        const TmpfsMount mount(dir.path(), QStringLiteral("size=256k"));
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));
        const QString path = dir.filePath("result.json");
        DeployResult earlier;
        earlier.message = "the earlier run";
        QString reason;
        QVERIFY2(DeployResultFile::write(path, earlier, &reason), qPrintable(reason));
        // Filled after the earlier result is in place, so that the next write is the one that
        // finds no room.
        QVERIFY(fillFileSystem(dir.filePath("filler")));

        DeployResult result;
        result.message = QString(2000, QLatin1Char('m'));
        // The check passes even on a full disk. It promises no room, so the write must report the
        // failure itself.
        QVERIFY2(DeployResultFile::checkWritable(path, &reason), qPrintable(reason));
        QVERIFY(!DeployResultFile::write(path, result, &reason));
        // The expected text comes from strerror, so it follows the system's language.
        QVERIFY2(reason.contains(QString::fromLocal8Bit(strerror(ENOSPC))), qPrintable(reason));
        QCOMPARE(readAll(path), earlier.toJson());
        // A failed write must clear away its unfinished file as well.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList({"filler", "result.json"}));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("reasonPart");
        QTest::newRow("folder missing") << "missing/result.json" << "does not exist";
        QTest::newRow("names a folder") << "folder" << "is a folder";
        QTest::newRow("folder is a file") << "file/result.json" << "is not a folder";
    }

    // Both calls must refuse the path for the same reason: write may not rely on checkWritable
    // having been called before it.
    void refused()
    {
        QFETCH(QString, relative);
        QFETCH(QString, reasonPart);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        QFile file(dir.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString path = dir.filePath(relative);
        QString reason;
        QVERIFY(!DeployResultFile::checkWritable(path, &reason));
        QVERIFY2(reason.contains(reasonPart), qPrintable(reason));
        // Cleared so that the text from the check cannot pass for that of the write.
        reason.clear();
        QVERIFY(!DeployResultFile::write(path, DeployResult(), &reason));
        QVERIFY2(reason.contains(reasonPart), qPrintable(reason));
    }
};

ZORV_TEST_GUILESS_MAIN(TestDeployResult)
#include "tst_deploy_result.moc"
