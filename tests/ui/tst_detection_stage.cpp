/*
 * Tests what happens between the Install click and the start of the downloads: the checks on the
 * options page, the detection pass with its error pages, and cancelling at each point. One
 * FlowFixture serves the whole class and is reset before each test, while every test opens its own
 * window. Tests that need the version rows use openWindow, the others showWindow, which does not
 * wait for answers. Progress is followed through the log as well as the stage, because several
 * steps happen on the same page.
 */
#include "flow_fixture.h"
#include "product_widget.h"
#include "ui_test_support.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSequentialAnimationGroup>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes an animation group below the widget as the sign of a shake. The search includes deeper
// descendants, so ask right after the click that should cause it.
bool shakes(QWidget *widget)
{
    return widget->findChild<QSequentialAnimationGroup *>() != nullptr;
}

// Sets the install path as a user who types a folder and leaves the field;
// returns the path the window stores (the folder plus the product folder).
QString chooseInstallFolder(MainWindow &window, const QString &folder)
{
    MainWindowProbe probe{window};
    probe.installPathEdit()->setText(folder);
    probe.onInstallPathChanged();
    return probe.currentUserInstallPath();
}

// A failing QVERIFY in here marks the test as failed but returns only from this helper; the caller
// goes on.
void setMode(const QString &path, mode_t mode)
{
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

} // namespace

class TestDetectionStage : public QObject
{
    Q_OBJECT

private:
    FlowFixture m_flow;

    // Counts from the last reset, which empties the server's request list.
    int lookups(const QString &product) const
    {
        return m_flow.server.requestCount(LoopbackServer::servicePath(product));
    }

private slots:
    void initTestCase()
    {
        // Some tests close their window from the error page, which must not end the application
        // for the tests after them.
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY2(m_flow.setUp(), qPrintable(m_flow.error()));
    }

    void init()
    {
        // Has to come first: reset clears the faults on the product files, and slowDownloads works
        // by setting them.
        QVERIFY2(m_flow.reset(), qPrintable(m_flow.error()));
        // Passes that succeed are cancelled on the progress page, before
        // anything could install.
        m_flow.slowDownloads(50);
    }

    // Runs after failed tests too. The workspace written by
    // lockedWorkspaceDoesNotBlockAndChoicesAreLogged would otherwise lock the field in later
    // windows.
    void cleanup() { removeLauncherSettings(); }

    void installClickStopsAtTheFirstProblem_data()
    {
        // The first row creates all the problems together and expects only the agreement to react.
        // Each other row has one problem, so its own check must be the one that stops the click.
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("shaken");
        QTest::newRow("agreement wins over everything") << "all"
                                                        << "agreement";
        QTest::newRow("install path") << "install path"
                                      << "install message";
        QTest::newRow("workspace path") << "workspace path"
                                        << "workspace message";
        QTest::newRow("no product") << "no product"
                                    << "product list";
    }

    void installClickStopsAtTheFirstProblem()
    {
        QFETCH(QString, problem);
        QFETCH(QString, shaken);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};

        // Every single-problem row needs the box ticked, or the click would stop at the agreement
        // and never reach the problem under test.
        if (problem != "all")
            probe.agreementCheckBox()->click();
        if (problem == "all" || problem == "install path") {
            probe.installPathEdit()->setText("relative/path");
            probe.onInstallPathChanged();
        }
        if (problem == "all" || problem == "workspace path") {
            probe.workspacePathEdit()->setText("relative/workspace");
            probe.onWorkspacePathChanged();
        }
        if (problem == "all" || problem == "no product") {
            // Clearing these two leaves nothing selected, as Lite starts out unticked.
            probe.renderProduct()->checkBox->setChecked(false);
            probe.launcherProduct()->checkBox->setChecked(false);
        }

        const QMap<QString, QWidget *> widgets = {{"agreement", probe.agreementCheckBox()},
                                                  {"install message", probe.installPathMessageLabel()},
                                                  {"workspace message", probe.workspacePathMessageLabel()},
                                                  {"product list", probe.productList()}};
        // Created after the preparation, so that it holds only what the click logs.
        LogCapture log;
        // The button is disabled in most of these states; the click handler
        // still guards on its own.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onInstallClicked"));
        // Checks all four widgets, not just the expected one: for "install path", the message
        // label must shake and the other three must stay still.
        for (auto it = widgets.cbegin(); it != widgets.cend(); ++it)
            QCOMPARE(shakes(it.value()), it.key() == shaken);
        QCOMPARE(log.count("Selection validation failed"), 1);
        QVERIFY(!log.contains("Starting detection stage"));
        QCOMPARE(probe.stage(), OptionsStage);
    }

    void lockedWorkspaceDoesNotBlockAndChoicesAreLogged()
    {
        const QString earlier = TestSandbox::instance()->home() + "/Earlier/Zorv WorkSpace";
        QVERIFY(QDir().mkpath(earlier));
        // Written before the window exists, so that it opens with this workspace already fixed.
        writeLauncherWorkspace(earlier);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // The status is not Ok here, and yet the click below must go through: a workspace that may
        // not be changed is no mistake of the user.
        QCOMPARE(probe.workspacePathStatus(), PathCheckResult::WorkspaceChangeNotAllowed);

        LogCapture log;
        FlowFixture::clickInstall(*window);
        // Compared at once, without a wait: the click switches the page itself, while the pass
        // starts later from the event loop. That is why the status text and a bar at 0 can be
        // checked further down.
        QCOMPARE(probe.stage(), DetectionStage);
        // The lines are as QDebug writes them: strings in quotes and a space between items, hence
        // the space before each comma.
        const QStringList expected = {
            "Install button clicked",
            "Install mode: Current User",
            "Install path: \"" + probe.currentUserInstallPath() + "\"",
            "Workspace path: \"" + earlier + "\"",
            "Selected products - Render: true , Lite: false , Launcher: true",
            "Starting detection stage",
        };
        for (const QString &line : expected)
            QVERIFY2(log.contains(line), qPrintable(line));
        QCOMPARE(probe.detectionStatusLabel()->text(), QStringLiteral("Starting environment detection..."));
        QCOMPARE(probe.detectionProgressBar()->value(), 0);
        probe.detectionCancelButton()->click();
    }

    void secondClickDuringAnInstallationIsIgnored()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        probe.agreementCheckBox()->click();
        // Only the flag is set, so the click meets the guard without a real installation behind
        // it.
        probe.setInstalling(true);
        LogCapture log;
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onInstallClicked"));
        // Compares the whole log, which also proves that neither the selection check nor the
        // detection left a line.
        QCOMPARE(log.lines(),
                 QStringList({"Install button clicked", "Installation already in progress, ignoring click"}));
        QCOMPARE(probe.stage(), OptionsStage);
    }

    void versionAnswersFillTheRows()
    {
        // Published before the window opens, as each row is looked up once. The 1536 bytes become
        // 1536 / 1024 = "1.5 KB"; they need not be a program, because nothing is downloaded here.
        m_flow.server.publishInstaller("ZorvRender", FlowFixture::filePath("ZorvRender"),
                                       QByteArray(1536, 'r'), "2.5.1");
        // Has to exist before the window, since the request and the answers are logged while
        // openWindow waits.
        LogCapture log;
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};

        QCOMPARE(probe.renderProduct()->versionLabel->text(), QStringLiteral("Version 2.5.1"));
        QCOMPARE(probe.renderProduct()->sizeLabel->text(), QStringLiteral("1.5 KB"));
        QVERIFY(probe.launcherProduct()->versionKnown);
        QVERIFY(!probe.liteProduct()->versionKnown);
        QVERIFY(log.contains("Requesting product versions - Environment: \"usa\" Region: \"usa\""));
        QVERIFY(log.contains("Updated version for \"ZorvRender\" to \"2.5.1\" size: \"1.5 KB\""));
        QCOMPARE(lookups("ZorvRender"), 1);
        // Both go out at once, so they may reach the service in either order.
        QCOMPARE(lookups("ZorvLauncher"), 1);
        // The answers also write to the progress page, which is replaced
        // before it is first seen.
        QCOMPARE(probe.progressTitleLabel()->text(), QStringLiteral("Download Info Retrieved"));
        QCOMPARE(probe.progressDetailLabel()->text(), QStringLiteral("Starting file download..."));

        // An answer for no row only writes its line.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onVersionInfoReceived",
                                          Q_ARG(QString, "SomethingElse"), Q_ARG(QString, "9"),
                                          Q_ARG(qlonglong, 0)));
        // A size of 0 is still formatted, as "0.0 B".
        QVERIFY(log.contains("Updated version for \"SomethingElse\" to \"9\" size: \"0.0 B\""));
        QVERIFY(!probe.liteProduct()->versionKnown);
    }

    // An answer fills the row of the product it names, in any letter case,
    // and no other row.
    void eachVersionAnswerFillsItsRow_data()
    {
        // "ZorvRender-preview" counts as Render because it contains that name. "ZorvRendr" lacks a
        // letter and matches nothing; its empty row name equals no key of the map, so all three
        // rows must stay unknown.
        QTest::addColumn<QString>("productName");
        QTest::addColumn<QString>("row");
        QTest::newRow("render") << "ZorvRender" << "render";
        QTest::newRow("launcher, lower case") << "zorvlauncher" << "launcher";
        QTest::newRow("lite") << "ZorvLite" << "lite";
        QTest::newRow("within a longer name") << "ZorvRender-preview" << "render";
        QTest::newRow("no product") << "ZorvRendr" << "";
    }

    void eachVersionAnswerFillsItsRow()
    {
        QFETCH(QString, productName);
        QFETCH(QString, row);
        // The service answers nothing, so only the answer below fills a row.
        ServerFault down;
        // Set before the window opens, because its own queries would otherwise fill two of the
        // rows.
        down.status = 503;
        for (const char *product : {"ZorvRender", "ZorvLauncher"})
            m_flow.server.setFault(LoopbackServer::servicePath(product), down);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        const QMap<QString, ProductWidget *> rows{
            {"render", probe.renderProduct()}, {"launcher", probe.launcherProduct()}, {"lite", probe.liteProduct()}};

        // The Q_ARG types must match the slot's signature, or the call fails and QVERIFY reports
        // it. A size of 2048 bytes shows as "2.0 KB".
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onVersionInfoReceived", Q_ARG(QString, productName),
                                          Q_ARG(QString, "7.1"), Q_ARG(qlonglong, 2048)));
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            QCOMPARE(it.value()->versionKnown, it.key() == row);
            if (it.key() == row) {
                QCOMPARE(it.value()->versionLabel->text(), QStringLiteral("Version 7.1"));
                QCOMPARE(it.value()->sizeLabel->text(), QStringLiteral("2.0 KB"));
            }
        }
    }

    void runningProgramsBlockUntilTheyEnd()
    {
        // The fake program really runs under the name the window looks for, and its "wait" step
        // keeps it alive until this file appears.
        const QString release = m_flow.releaseFile("render-process");
        const QString program =
            FakeInstaller::create(m_flow.controlDir(), "zorv_render.exe", {"wait " + release});
        QVERIFY(!program.isEmpty());
        QProcess running;
        running.start(program, QStringList());
        // Without this the detection could look before the process exists and find nothing.
        QVERIFY(running.waitForStarted());

        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        FlowFixture::clickInstall(*window);
        QTRY_COMPARE(probe.stage(), ErrorStage);
        QCOMPARE(probe.errorTitleLabel()->text(), QStringLiteral("Cannot continue installation"));
        QCOMPARE(
            probe.errorDescriptionLabel()->text(),
            QStringLiteral("The following related programs are running, please close them and try again:  "
                           "zorv_render.exe;"));
        // One entry for each of the three buttons, empty for a hidden one.
        QCOMPARE(visibleOptions(probe), QStringList({"Retry", "Cancel", ""}));
        QVERIFY(log.contains("Found running processes: \"zorv_render.exe\""));
        QVERIFY(log.contains("Processes are running, detection aborted"));

        // Retry repeats the whole pass.
        probe.errorOption(1)->click();
        QCOMPARE(probe.stage(), DetectionStage);
        // The second log line is the proof of a new pass. The stage alone would not tell a fresh
        // error page from the old one.
        QTRY_COMPARE(log.count("Processes are running, detection aborted"), 2);
        QCOMPARE(probe.stage(), ErrorStage);

        QVERIFY(FlowFixture::touch(release));
        // The process has to be gone before the retry, or the pass would find it once more.
        QVERIFY(running.waitForFinished());
        probe.errorOption(1)->click();
        QTRY_COMPARE(probe.stage(), ProgressStage);
        // Cancels while the slowed downloads are still running, so no fake installer gets started.
        probe.downloadCancelButton()->click();
        QCOMPARE(probe.stage(), OptionsStage);
    }

    void missingVersionInformationOffersOnlyCancel()
    {
        ServerFault down;
        down.status = 503;
        m_flow.server.setFault(LoopbackServer::servicePath("ZorvRender"), down);
        // openWindow would not do here: it waits for both versions and returns null when Render's
        // never comes.
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // The Launcher's query goes on its own; Render's row stays unknown.
        QTRY_VERIFY_WITH_TIMEOUT(probe.launcherProduct()->versionKnown, 10000);
        // Makes sure that Render's query has been made and refused, so that the later count of 1
        // shows the detection sent none of its own.
        QTRY_COMPARE(lookups("ZorvRender"), 1);
        QVERIFY(!probe.renderProduct()->versionKnown);

        LogCapture log;
        FlowFixture::clickInstall(*window);
        QTRY_COMPARE(probe.stage(), ErrorStage);
        QCOMPARE(probe.errorTitleLabel()->text(), QStringLiteral("Failed to get Zorv Render information"));
        QCOMPARE(
            probe.errorDescriptionLabel()->text(),
            QStringLiteral("Unable to retrieve the latest version information for Zorv Render. Please check "
                           "your network connection and try again."));
        QCOMPARE(visibleOptions(probe), QStringList({"", "Cancel", ""}));
        QVERIFY(log.contains("Product information check failed"));
        // The check does not ask again.
        QCOMPARE(lookups("ZorvRender"), 1);

        // The second button is "Cancel" on this page, and it closes the window instead of
        // returning to the options.
        probe.errorOption(2)->click();
        QVERIFY(!window->isVisible());
        QCOMPARE(m_flow.server.requestCount(FlowFixture::filePath("ZorvRender")), 0);
    }

    void installPathProblems_data()
    {
        // logLine is only the beginning of the expected line; the test adds the chosen path in
        // quotes.
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("a file")
            << "file"
            << "Invalid installation path"
            << "The specified installation path is a file. Please choose a valid directory."
            << "Install path is a file, not a directory:";
        QTest::newRow("not writable")
            << "not writable"
            << "Insufficient permissions"
            << "No write permission for the installation directory. Please choose another "
               "location or run with administrator privileges."
            << "Parent directory is not writable:";
        QTest::newRow("cannot be created")
            << "cannot be created"
            << "Invalid installation path"
            << "The specified installation path does not exist and cannot be created. Please choose a valid "
               "directory."
            << "Failed to create installation directory:";
    }

    void installPathProblems()
    {
        QFETCH(QString, problem);
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(QString, logLine);
        // The two other cases rest on mode 0555, which does not stop root. A file in place of the
        // folder fails for everyone.
        if (::geteuid() == 0 && problem != "file")
            QSKIP("folder permissions do not bind the administrator");

        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // The row's name gives each case a folder of its own: "not writable" uses
        // "apps-not-writable", so nothing left by one row can affect the next.
        const QString folder =
            TestSandbox::instance()->root() + "/apps-" + QString(QTest::currentDataTag()).replace(' ', '-');
        const QString path = chooseInstallFolder(*window, folder);
        // The path is still fine at this point. The problem is made afterwards, so the detection
        // has to find it and not the options page.
        QCOMPARE(probe.installPathStatus(), PathCheckResult::Ok);
        if (problem == "file") {
            QVERIFY(FlowFixture::touch(path));
        } else if (problem == "not writable") {
            // Here the product folder exists below a locked parent. In the last case it is
            // missing, and the same lock prevents its creation.
            QVERIFY(QDir().mkpath(path));
            setMode(folder, 0555);
        } else {
            setMode(folder, 0555);
        }
        // Also runs when a failed check leaves the test early, so the folder does not stay locked.
        const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0755); });

        LogCapture log;
        FlowFixture::clickInstall(*window);
        QTRY_COMPARE(probe.stage(), ErrorStage);
        QCOMPARE(probe.errorTitleLabel()->text(), title);
        QCOMPARE(probe.errorDescriptionLabel()->text(), description);
        QCOMPARE(visibleOptions(probe), QStringList({"Retry", "Change Settings", "Cancel"}));
        QVERIFY(log.contains(logLine + " \"" + path + "\""));

        // The cause is still there, so Retry must run a second pass that ends on the same error,
        // with the log line counted twice.
        probe.errorOption(1)->click();
        QTRY_COMPARE(log.count(logLine + " \"" + path + "\""), 2);
        QCOMPARE(probe.stage(), ErrorStage);

        // Back to the options page with everything as it was.
        probe.errorOption(2)->click();
        QCOMPARE(probe.stage(), OptionsStage);
        QVERIFY(!probe.installing());
        QCOMPARE(probe.installPathEdit()->text(), QDir::toNativeSeparators(path));
        QCOMPARE(probe.currentUserInstallPath(), path);
        QVERIFY(probe.agreementCheckBox()->isChecked());

        // The box is still ticked from the first run, so this only presses the install button.
        FlowFixture::clickInstall(*window);
        QTRY_COMPARE(probe.stage(), ErrorStage);
        // On this page "Cancel" is the third button. After three passes not one download may have
        // been requested.
        probe.errorOption(3)->click();
        QVERIFY(!window->isVisible());
        QCOMPARE(m_flow.server.requestCount(FlowFixture::filePath("ZorvLauncher")), 0);
    }

    void missingInstallDirectoryIsCreatedBeforeDownloads()
    {
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        const QString path = chooseInstallFolder(*window, TestSandbox::instance()->root() + "/fresh");
        // The options page must not have created the product folder, or the check after the
        // detection would prove nothing.
        QVERIFY(!QFileInfo::exists(path));

        LogCapture log;
        FlowFixture::clickInstall(*window);
        // Stops in the short time after the pass has ended but before the progress page appears,
        // which is when the final text and the full bar can be read.
        QTRY_VERIFY(log.contains("Detection completed successfully"));
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(probe.stage(), DetectionStage);
        QCOMPARE(probe.detectionStatusLabel()->text(),
                 QStringLiteral("Detection complete, ready to start installation..."));
        QCOMPARE(probe.detectionProgressBar()->value(), 100);
        // Still the one lookup from opening the window: the detection uses the answers it already
        // has.
        QCOMPARE(lookups("ZorvLauncher"), 1);

        QTRY_COMPARE(probe.stage(), ProgressStage);
        QVERIFY(probe.progressDetailLabel()->isVisible());
        QVERIFY(probe.speedLabel()->isVisible());
        // One each for Render and Launcher; Lite is not selected.
        QCOMPARE(probe.downloaderCount(), 2);
        probe.downloadCancelButton()->click();
    }

    void cancelBeforeThePassStartsNothing()
    {
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        FlowFixture::clickInstall(*window);
        // No events run between the click and this cancel, so the pass is scheduled but has not
        // begun.
        probe.detectionCancelButton()->click();
        QCOMPARE(probe.stage(), OptionsStage);
        QVERIFY(!probe.installing());

        // A second entry: its pass runs only after the first one's came due.
        FlowFixture::clickInstall(*window);
        QTRY_COMPARE(probe.stage(), ProgressStage);
        // A count of 2 would mean that the cancelled entry had still run its pass next to the new
        // one.
        QCOMPARE(log.count("Starting environment detection"), 1);
        QCOMPARE(log.count("Starting product downloads"), 1);
        probe.downloadCancelButton()->click();
    }

    void cancelDuringTheHandOverStartsNoDownload()
    {
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        FlowFixture::clickInstall(*window);
        QTRY_VERIFY(log.contains("Detection completed successfully"));
        // The pass is over but the downloads have not begun, so this cancel has to stop the step
        // that is already on its way.
        probe.detectionCancelButton()->click();
        QCOMPARE(probe.stage(), OptionsStage);

        // Waits for longer than the hand-over takes. Checked at once, the missing log line would
        // prove nothing.
        waitPast(600);
        QCOMPARE(probe.stage(), OptionsStage);
        QVERIFY(!log.contains("Starting product downloads"));
        QCOMPARE(lookups("ZorvLauncher"), 1);
        QCOMPARE(lookups("ZorvRender"), 1);
    }
};

// The test class is defined in this source file, so the .moc include after it is needed to bring
// in its meta-object code.
ZORV_UI_TEST_MAIN(TestDetectionStage)
#include "tst_detection_stage.moc"
