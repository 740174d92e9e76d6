#include "deploy_fixture.h"
#include "loopback_server.h"
#include "test_sandbox.h"
#include "tool_run.h"

#include <QtTest>

namespace {

// The executable of the test build (ZORV_RUNTIME_OVERRIDES on), or the one
// built as a release is (off; its compiled-in services are a closed loopback
// port).
QString executable(bool defaultBuild)
{
    return defaultBuild ? QStringLiteral(ZORV_DEFAULT_BUILD_TOOL) : toolPath();
}

} // namespace

// Settings that replace trust anchors and services come from the environment
// only in a build made for tests: an elevated tool of a release build must not
// let the caller's environment choose whom it trusts or asks. Every case runs
// both builds, so that the test build shows the setting would have worked.
class TestFaultsOverrides : public DeployTestCase
{
    Q_OBJECT

private slots:
    void serviceUrlFromTheEnvironment_data()
    {
        QTest::addColumn<bool>("defaultBuild");
        QTest::newRow("test build") << false;
        QTest::newRow("default build") << true;
    }

    void serviceUrlFromTheEnvironment()
    {
        QFETCH(bool, defaultBuild);
        LoopbackServer server;
        QVERIFY(server.start());
        server.setServiceAnswer("ZorvRender", ServiceAnswer{});
        server.setServiceAnswer("ZorvLauncher", ServiceAnswer{});

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZORV_SERVICE_URL", server.baseUrl());
        const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
        QProcess tool;
        tool.setProcessEnvironment(env);
        // The window asks for the products' versions a second after it opens.
        tool.start(executable(defaultBuild), QStringList{});
        QVERIFY(tool.waitForStarted());
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains("request to:") && clock.elapsed() < 30000 && tool.state() == QProcess::Running) {
            tool.waitForReadyRead(100);
            out += tool.readAllStandardOutput();
        }
        if (!defaultBuild)
            QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty(), 30000);
        tool.kill();
        tool.waitForFinished();
        // The default build reads no stand-in folders: run as root, its window
        // makes its default workspace on the real disk with the most free
        // space, the root of this machine. What it made there goes again.
        const QString workspace =
            QString::fromUtf8(out).section(QStringLiteral("get workspace path :  \""), 1).section('"', 0, 0);
        if (defaultBuild && !workspace.isEmpty() && QFileInfo(workspace).lastModified() >= started)
            QDir().rmdir(workspace);
        QVERIFY2(out.contains("request to:"), out.constData());

        QCOMPARE(out.contains("request to: \"" + server.baseUrl().toUtf8()), !defaultBuild);
        QCOMPARE(out.contains("request to: \"http://127.0.0.1:1/"), defaultBuild);
        QCOMPARE(server.requests().isEmpty(), defaultBuild);
        // Only the test build says in its log that it reads the environment.
        QCOMPARE(out.contains("Built with ZORV_RUNTIME_OVERRIDES"), !defaultBuild);
    }

    // An installer signed under the test's own CA, with that CA named in
    // ZORV_TRUST_BUNDLE and its signer's thumbprint in ZORV_SIGNER_THUMBPRINT
    // (the test signer sets both for every process the test starts).
    void trustAnchorsFromTheEnvironment_data()
    {
        QTest::addColumn<bool>("defaultBuild");
        QTest::newRow("test build") << false;
        QTest::newRow("default build") << true;
    }

    void trustAnchorsFromTheEnvironment()
    {
        QFETCH(bool, defaultBuild);
        QVERIFY(!qEnvironmentVariableIsEmpty("ZORV_TRUST_BUNDLE"));
        QVERIFY(!qEnvironmentVariableIsEmpty("ZORV_SIGNER_THUMBPRINT"));
        if (!defaultBuild)
            NEED_LAUNCHER_FOLDER();
        // The default build ignores the Program Files stand-in too, so its
        // installer must not get as far as installing anything.
        const QString launcher =
            m_folder->signedInstaller("launcher", defaultBuild ? QStringList{} : QStringList{"install-launcher"});
        QVERIFY(!launcher.isEmpty());

        const ToolRun run =
            runProgram(executable(defaultBuild), {"-agreeEula=true", "-launcherPath=" + launcher});
        QVERIFY2(run.finished, qPrintable(run.err));
        QCOMPARE(run.exitCode, defaultBuild ? 1 : 0);
        QCOMPARE(run.errLines().contains("[ERROR] Installer signature verification failed: " + launcher),
                 defaultBuild);
        QCOMPARE(FakeInstaller::calls(launcher).size(), defaultBuild ? 0 : 1);
    }
};

ZORV_TEST_GUILESS_MAIN(TestFaultsOverrides)
#include "tst_faults_overrides.moc"
