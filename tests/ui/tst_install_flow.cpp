/*
 * Drives a whole main window through installation runs, with a local server for the downloads and
 * scripted installers in place of the products. The fixture, the collector of analytics events and
 * the recorder of opened URLs live as long as the test object; the fixture and the recorder are
 * reset before each test, the collector is not. A typical test publishes installers, opens the
 * window, clicks Install, waits for a page, and then compares the page, the log, the arguments the
 * installers got and the events sent. The order of the tests matters, since the first one counts
 * an event that was tracked during set-up.
 */
#include "analytics.h"
#include "app_environment.h"
#include "collector_server.h"
#include "flow_fixture.h"
#include "icon_text_button.h"
#include "platform.h"
#include "product_widget.h"
#include "ui_test_support.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

namespace {

// The path is relative to its hive, which is passed separately when the value is written. It has
// to be the key the window reads when it starts the launcher, otherwise the last step of the first
// test finds no program.
const char kLauncherUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorv Launcher";

// Records what the window hands to the desktop instead of opening it.
class UrlRecorder final : public QObject
{
    Q_OBJECT

public:
    // Kept in the order of opening and compared as a whole list, so a URL opened twice or one too
    // many makes a test fail.
    QList<QUrl> urls;

public slots:
    // Has to be a slot: QDesktopServices calls its handler by name through the meta-object, so
    // renaming this breaks the set-up only at run time.
    void open(const QUrl &url) { urls << url; }
};

// Walks the layout from its first item to its last, so the list has the order in which the rows
// stand on the completion page. Tests compare it as a list and thereby check that order as well.
QList<ProductWidget *> completedRows(const MainWindowProbe &probe)
{
    QList<ProductWidget *> rows;
    for (int i = 0; i < probe.installedProductsLayout()->count(); ++i) {
        // A spacer or a nested layout has no widget and gives null here, and qobject_cast turns
        // both null and a widget of another type into null, so neither ends up in the list.
        if (auto *row = qobject_cast<ProductWidget *>(probe.installedProductsLayout()->itemAt(i)->widget()))
            rows << row;
    }
    return rows;
}


} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills
// the table for the test of the same name, and init() runs before each row of it, so one row can't
// see the installers published for the row before.
class TestInstallFlow : public QObject
{
    Q_OBJECT

private:
    FlowFixture m_flow;
    // Gathers events over the whole run of the test object. Since init() leaves it alone, a test
    // whose window sends events empties it when done, and a test that counts events often empties
    // it just before the run too.
    CollectorServer m_collector;
    UrlRecorder m_urls;

private slots:
    // The order counts: the collector has to listen before its address goes into the environment,
    // and the address has to be there before Analytics is initialized, so that the first event
    // already goes to the collector.
    void initTestCase()
    {
        // Tests close and hide their windows. By default Qt would quit the application with the
        // last window closed, which would disturb the event loops of the tests that follow.
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY2(m_flow.setUp(), qPrintable(m_flow.error()));
        QVERIFY(m_collector.isListening());
        qputenv("ZORV_GA4_ENDPOINT", m_collector.url("/mp/collect").toUtf8());
        // Both schemes are needed: the log folder is opened as a file URL, and web pages such as
        // the contact page are not. Without a handler the test would open programs on the desktop
        // it runs on.
        QDesktopServices::setUrlHandler("file", &m_urls, "open");
        QDesktopServices::setUrlHandler("https", &m_urls, "open");

        // What start-up does in window mode before the window exists.
        QVERIFY(Analytics::init("usa", "1.0.1.0020", "setup"));
        // Stays in the collector until the first test finds it as the first of its events, so no
        // test may be put ahead of that one if it clears the collector or sends events itself.
        Analytics::track("A_setup_deploy_open", {{"install_status", "first"}});
    }

    void cleanupTestCase()
    {
        // The handlers point to a member of this object, so they are taken back while that member
        // still exists.
        QDesktopServices::unsetUrlHandler("file");
        QDesktopServices::unsetUrlHandler("https");
    }

    // Runs before every test and every data row. The message is taken from the fixture because the
    // cause of a failed reset lies there and not in the test.
    void init()
    {
        QVERIFY2(m_flow.reset(), qPrintable(m_flow.error()));
        m_urls.urls.clear();
    }

    // Follows one successful run through all its pages, with both products selected, and ends by
    // starting the installed launcher. The Render installer is held half way by a file it waits
    // for, which gives the test a steady state to look at while the installation is going on.
    void fromTheOptionsPageToTheLauncher()
    {
        // The Render script reports 42 and then waits until this file exists. The test creates the
        // file once it has checked the window, so nothing depends on how fast the machine is.
        const QString release = m_flow.releaseFile("render");
        QVERIFY(m_flow.publishInstaller(
            "ZorvRender", {"progress 42", "wait " + release, "touch-install zorv_launcher.exe"}));
        // Stretches the downloads so that the speed label can be seen before the run moves on to
        // installing, where that label is empty again.
        m_flow.slowDownloads(40);
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // Read before the run starts, to be compared later with the path that reaches the
        // installer.
        const QString installPath = probe.currentUserInstallPath();

        LogCapture runLog;
        FlowFixture::clickInstall(*window);
        // Compared without waiting: the click itself has to switch to the detection page before it
        // returns. The progress page comes later, from the event loop, and is waited for.
        QCOMPARE(probe.stage(), DetectionStage);
        QTRY_COMPARE(probe.stage(), ProgressStage);
        // One downloader for each of the two selected products.
        QCOMPARE(probe.downloaderCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(probe.speedLabel()->text().startsWith("Speed: "), 10000);

        // The Launcher installs, then Render stops at 42 % until released.
        QTRY_COMPARE_WITH_TIMEOUT(probe.progressDetailLabel()->text(),
                                  QStringLiteral("Installing ZorvRender - 42%"), 30000);
        QCOMPARE(probe.progressTitleLabel()->text(), QStringLiteral("Installing"));
        QCOMPARE(probe.progressBar()->value(), 42);
        QVERIFY(probe.installing());
        // Once installers run there is no way to cancel: the close button is off, the cancel
        // button of the installation is shown but disabled, and the one for the downloads is gone.
        QVERIFY(!probe.closeButton()->isEnabled());
        QVERIFY(probe.installCancelButton()->isVisible());
        QVERIFY(!probe.installCancelButton()->isEnabled());
        QVERIFY(probe.downloadCancelButton()->isHidden());
        QVERIFY(probe.speedLabel()->text().isEmpty());
        {
            // The message box blocks inside close(), so the answer has to be prepared before the
            // call. The block ends its life here, before the run goes on.
            ModalAnswer ok(
                [](QWidget *box) { qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click(); });
            QVERIFY(!window->close());
            QVERIFY(ok.seen);
            QCOMPARE(ok.title, QStringLiteral("Installation In Progress"));
        }
        QVERIFY(window->isVisible());

        // Lets the waiting Render script go on to its last step, which puts the expected
        // executable in place.
        QVERIFY(FlowFixture::touch(release));
        QTRY_COMPARE_WITH_TIMEOUT(probe.stage(), CompletionStage, 15000);
        QVERIFY(!probe.installing());
        QVERIFY(probe.closeButton()->isEnabled());
        // 0 stands for a finished run, 1 for one that ended in an error and 2 for none finished
        // yet; the other tests use the same numbers.
        QCOMPARE(probe.installOutcome(), 0);
        const QList<ProductWidget *> rows = completedRows(probe);
        // Render comes first on the page although the Launcher was installed first: the rows don't
        // follow the order of installation.
        QCOMPARE(rows, (QList<ProductWidget *>{probe.renderProduct(), probe.launcherProduct()}));
        for (ProductWidget *row : rows) {
            QVERIFY(row->isVisibleTo(probe.page(CompletionStage)));
            // On this page a row is only a report, so its check box is hidden and the version
            // remains.
            QVERIFY(row->checkBox->isHidden());
            QCOMPARE(row->versionLabel->text(), QStringLiteral("Version 1.0.0"));
        }

        // The engine got the window's choices.
        const QList<QStringList> renderCalls = m_flow.installerCalls("ZorvRender");
        // Exactly one call, so the installer wasn't started a second time; the arguments of that
        // call are then compared with the choices made in the window.
        QCOMPARE(renderCalls.size(), 1);
        QVERIFY(renderCalls.first().contains("-installPath=" + installPath));
        QVERIFY(renderCalls.first().contains("-isForCurrentUser=true"));
        QVERIFY(renderCalls.first().contains("-agreeEula=true"));
        QCOMPARE(m_flow.installerCalls("ZorvLauncher").size(), 1);
        // The engine checked the copies it ran against the digests the service announced.
        for (const char *product : {"ZorvRender", "ZorvLauncher"})
            QVERIFY2(runLog.contains("\"Installer MD5 verified: " + FlowFixture::downloadedPath(product) + "\""),
                     product);

        // The installed launcher's uninstall record names the program to start.
        const QString launcher = FakeInstaller::create(m_flow.controlDir(), "ZorvLauncher.exe");
        // A second fake program plays the installed launcher. It records its start in the control
        // directory, which is how the test learns that the window really started it.
        QVERIFY(!launcher.isEmpty());
        QVERIFY(
            platform::writeRegistryValue(platform::Hive::CurrentUser, kLauncherUninstallKey, "DisplayIcon",
                                         {platform::RegistryValue::Type::Text, launcher.toStdString(), 0}));
        LogCapture log;
        probe.runLauncherButton()->click();
        // The window is gone as soon as the click returns, while the new process needs time to
        // start and write its record; that is why only the record is waited for.
        QVERIFY(!window->isVisible());
        QVERIFY(log.contains("Launcher started successfully."));
        QTRY_COMPARE(FakeInstaller::calls(launcher, m_flow.controlDir()).size(), 1);
        QVERIFY(!QFileInfo::exists(FlowFixture::downloadDirectory()));

        // Three events: index 0 is the one tracked in initTestCase, 1 the start of this run and 2
        // its result. They arrive over a connection, hence the wait for the number before the list
        // is read.
        QTRY_COMPARE(ga4Events(m_collector).size(), 3);
        const auto events = ga4Events(m_collector);
        QCOMPARE(events[0].first, QStringLiteral("A_setup_deploy_open"));
        QCOMPARE(events[1].first, QStringLiteral("A_setup_install_start"));
        QCOMPARE(events[1].second.value("product").toString(), QStringLiteral("render,launcher"));
        QCOMPARE(events[1].second.value("install_options").toString(), QStringLiteral("current_user"));
        QCOMPARE(events[2].first, QStringLiteral("A_setup_install_result"));
        QCOMPARE(events[2].second.value("status").toString(), QStringLiteral("done"));
        QCOMPARE(events[2].second.value("source").toString(), QStringLiteral("setup"));
        // The duration is sent as text and not as a JSON number.
        QVERIFY(events[2].second.value("duration").isString());
        m_collector.clear();
    }

    // One row breaks the reply at the HTTP level, the other answers properly with a body that
    // can't be parsed. The empty answer in the first row means that the prepared body stays as it
    // is.
    void aFailedVersionQueryHoldsNoOther_data()
    {
        QTest::addColumn<ServerFault>("fault");
        QTest::addColumn<QByteArray>("answer");
        ServerFault status500;
        status500.status = 500;
        QTest::newRow("HTTP 500") << status500 << QByteArray();
        QTest::newRow("not an answer") << ServerFault() << QByteArray("not json");
    }

    // The Render query goes out first and fails; the Launcher's is sent and
    // answered all the same, and a Launcher-only installation goes through.
    void aFailedVersionQueryHoldsNoOther()
    {
        QFETCH(ServerFault, fault);
        QFETCH(QByteArray, answer);
        const QString renderService = LoopbackServer::servicePath("ZorvRender");
        if (!answer.isEmpty())
            m_flow.server.setServiceAnswer("ZorvRender", answer);
        m_flow.server.setFault(renderService, fault);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};

        QTRY_VERIFY_WITH_TIMEOUT(probe.launcherProduct()->versionKnown, 10000);
        QCOMPARE(probe.launcherProduct()->versionLabel->text(), QStringLiteral("Version 1.0.0"));
        // The failed query is counted once: it isn't sent again while the window waits for the
        // other product.
        QTRY_COMPARE(m_flow.server.requestCount(renderService), 1);
        QVERIFY(!probe.renderProduct()->versionKnown);

        // Both products start out selected, so this click takes Render out and leaves the Launcher
        // alone for the run.
        probe.renderProduct()->checkBox->click();
        QVERIFY(!probe.renderProduct()->isSelected());
        FlowFixture::clickInstall(*window);
        QTRY_COMPARE_WITH_TIMEOUT(probe.stage(), CompletionStage, 30000);
        QCOMPARE(completedRows(probe), QList<ProductWidget *>{probe.launcherProduct()});
        QCOMPARE(m_flow.installerCalls("ZorvLauncher").size(), 1);
        QVERIFY(m_flow.installerCalls("ZorvRender").isEmpty());
        // Counted over the whole test: one query gave the version shown above, and the run
        // accounts for the other.
        QCOMPARE(m_flow.server.requestCount(LoopbackServer::servicePath("ZorvLauncher")), 2);
        QVERIFY(window->close());
        m_collector.clear();
    }

    // Takes one window through three runs: two in which the Launcher's installer can't be started,
    // and a third, begun with Retry, after a working installer has been published. What the failed
    // runs leave behind must not get in the way of the next.
    void installerErrorOffersRetryAndSettings()
    {
        QVERIFY(m_flow.publishUnstartableInstaller("ZorvLauncher"));
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        FlowFixture::clickInstall(*window);

        QTRY_COMPARE_WITH_TIMEOUT(probe.stage(), ErrorStage, 20000);
        QCOMPARE(probe.errorTitleLabel()->text(), QStringLiteral("Installation Error"));
        // The error as it always read, Qt's reason on a line of its own.
        QCOMPARE(probe.errorDescriptionLabel()->text(),
                 QStringLiteral("Failed to install ZorvLauncher:\nFailed to start installer for ZorvLauncher - "
                                "Error: 0\nexecvp: Exec format error"));
        const QStringList lines = log.lines();
        const int at = lines.indexOf(
            "Installation error for \"ZorvLauncher\" : \"Failed to start installer for ZorvLauncher - Error: 0\"");
        QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
        QCOMPARE(lines.value(at + 1), QStringLiteral("Reason: \"execvp: Exec format error\""));
        // The labels come in the order of the option buttons, which errorOption() counts from 1:
        // errorOption(1) is Retry here and errorOption(2) is Back to Settings.
        QCOMPARE(visibleOptions(probe), QStringList({"Retry", "Back to Settings", "Cancel"}));
        QCOMPARE(probe.installOutcome(), 1);
        QVERIFY(!probe.installing());
        QVERIFY(probe.closeButton()->isEnabled());

        // Back to Settings keeps every choice.
        const QString path = probe.installPathEdit()->text();
        probe.errorOption(2)->click();
        QCOMPARE(probe.stage(), OptionsStage);
        QVERIFY(probe.agreementCheckBox()->isChecked());
        QCOMPARE(probe.installPathEdit()->text(), path);
        QVERIFY(probe.renderProduct()->isSelected());
        QCOMPARE(probe.mode(), CurrentUser);
        // Going back to the options page has to leave the window ready for another run. It fails
        // in the same way and brings back the error page, from which Retry is then tried.
        FlowFixture::clickInstall(*window);
        QTRY_COMPARE_WITH_TIMEOUT(probe.stage(), ErrorStage, 20000);

        // Retry goes through detection and downloads again, then installs.
        QVERIFY(m_flow.publishInstaller("ZorvLauncher", FlowFixture::launcherScript()));
        // The two failed runs fetched the file as well, so the test takes the number reached so
        // far and expects one more, not a fixed total.
        const int launcherGets = m_flow.server.requestCount(FlowFixture::filePath("ZorvLauncher"));
        // Drops the lines of the earlier runs, so that the count of download starts below covers
        // the retry alone.
        log.clear();
        probe.errorOption(1)->click();
        QCOMPARE(probe.stage(), DetectionStage);
        QTRY_COMPARE_WITH_TIMEOUT(probe.stage(), CompletionStage, 30000);
        QVERIFY(log.contains("Starting environment detection"));
        QCOMPARE(log.count("Starting product downloads"), 1);
        QCOMPARE(m_flow.server.requestCount(FlowFixture::filePath("ZorvLauncher")), launcherGets + 1);
        // The installers that couldn't be started left no record of a call, so the single one is
        // from the retry.
        QCOMPARE(m_flow.installerCalls("ZorvLauncher").size(), 1);
        QVERIFY(window->close());
        m_collector.clear();
    }

    // Two ways to fail without a process error: the installer ends with a code other than 0, or it
    // runs and carries out no step at all. The empty list goes to publishInstaller here and still
    // gives a program that starts and records its call.
    void failedInstallationOffersTheLogAndContact_data()
    {
        QTest::addColumn<QStringList>("renderScript");
        QTest::newRow("exit code") << QStringList{"exit 3"};
        QTest::newRow("no executable left") << QStringList{};
    }

    void failedInstallationOffersTheLogAndContact()
    {
        QFETCH(QStringList, renderScript);
        QVERIFY(m_flow.publishInstaller("ZorvRender", renderScript));
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // Opens the Custom section first, as the choice of All Users is then made with a mouse
        // click on its button.
        probe.customToggleButton()->click();
        QTest::mouseClick(probe.allUsersButton(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        QCOMPARE(probe.mode(), AllUsers);
        // Read after the mode has changed; this is the path the installer has to get along with
        // isForCurrentUser=false.
        const QString allUsersPath = probe.allUsersInstallPath();
        // Leaves only the events of the run below in the collector, so that start and result are
        // at index 0 and 1.
        m_collector.clear();

        FlowFixture::clickInstall(*window);
        QTRY_COMPARE_WITH_TIMEOUT(probe.errorTitleLabel()->text(), QStringLiteral("Installation Failed"),
                                  30000);
        QCOMPARE(probe.stage(), ErrorStage);
        // One entry for each of the three buttons, empty where nothing is offered. Cancel is in
        // the second place, so errorOption(2) at the end of the test is Cancel, not the way back
        // to the settings.
        QCOMPARE(visibleOptions(probe), QStringList({"", "Cancel", ""}));
        QCOMPARE(probe.installOutcome(), 1);

        const QList<QStringList> renderCalls = m_flow.installerCalls("ZorvRender");
        QCOMPARE(renderCalls.size(), 1);
        QVERIFY(renderCalls.first().contains("-installPath=" + allUsersPath));
        QVERIFY(renderCalls.first().contains("-isForCurrentUser=false"));

        // The links are activated through the label's own signal, without looking for their place
        // in the text. The third name is unknown to the window and must open nothing: the list
        // compared below has two URLs, in the order of the first two signals.
        emit probe.errorDescriptionLabel()->linkActivated("open_log");
        emit probe.errorDescriptionLabel()->linkActivated("contact_us");
        emit probe.errorDescriptionLabel()->linkActivated("elsewhere");
        const QString logFolder =
            QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/ZorvLogs";
        QCOMPARE(m_urls.urls,
                 (QList<QUrl>{QUrl::fromLocalFile(logFolder), QUrl(AppEnvironment::contactUsUrl())}));

        QTRY_COMPARE(ga4Events(m_collector).size(), 2);
        const auto events = ga4Events(m_collector);
        QCOMPARE(events[0].second.value("install_options").toString(), QStringLiteral("all_users"));
        QCOMPARE(events[1].second.value("status").toString(), QStringLiteral("error"));

        probe.errorOption(2)->click();
        QVERIFY(!window->isVisible());
        m_collector.clear();
    }

    // Each row pairs a Render script with everything the window should show and send for it. The
    // title and options are compared only on the error page, and an empty description is not
    // compared at all. The timing column is the start of the log line, whose wording differs when
    // the run ended with a process error.
    void eachRunSendsOneResult_data()
    {
        QTest::addColumn<QStringList>("renderScript"); // empty: bytes that cannot be started
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("timing");

        QTest::newRow("success") << FlowFixture::renderScript() << int(CompletionStage) << QString() << QString()
                                 << QStringList() << "done" << "Total installation time: ";
        QTest::newRow("failed installer") << QStringList{"exit 3"} << int(ErrorStage) << "Installation Failed"
                                          << QString() << QStringList{"", "Cancel", ""} << "error"
                                          << "Total installation time: ";
        // The engine reports a crash twice, as a process error and as a failed
        // run; its result holds both, and the page names the error.
        QTest::newRow("crash") << QStringList{"crash"} << int(ErrorStage) << "Installation Error"
                               << "Failed to install ZorvRender:\nFailed to start installer for ZorvRender - Error: "
                                  "1\nProcess crashed"
                               << QStringList{"Retry", "Back to Settings", "Cancel"} << "error"
                               << "Total installation time before error: ";
        QTest::newRow("failed start") << QStringList() << int(ErrorStage) << "Installation Error"
                                      << "Failed to install ZorvRender:\nFailed to start installer for ZorvRender - "
                                         "Error: 0\nexecvp: Exec format error"
                                      << QStringList{"Retry", "Back to Settings", "Cancel"} << "error"
                                      << "Total installation time before error: ";
    }

    // However the run ends, the window takes its end from the engine's one
    // result: one result event that agrees with the page, one timing, and
    // the engine's thread gone.
    void eachRunSendsOneResult()
    {
        QFETCH(QStringList, renderScript);
        QFETCH(int, stage);
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(QStringList, options);
        QFETCH(QString, status);
        QFETCH(QString, timing);
        // An empty script selects the installer that can't be started, since publishInstaller
        // would make a working program out of it.
        QVERIFY(renderScript.isEmpty() ? m_flow.publishUnstartableInstaller("ZorvRender")
                                       : m_flow.publishInstaller("ZorvRender", renderScript));
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        m_collector.clear();

        FlowFixture::clickInstall(*window);
        QTRY_COMPARE_WITH_TIMEOUT(int(probe.stage()), stage, 30000);
        // Once the engine's thread is gone, everything the engine said has
        // reached the window.
        QTRY_VERIFY_WITH_TIMEOUT(window->findChildren<QThread *>().isEmpty(), 30000);
        // Compared a second time on purpose: a late report from the engine could have changed the
        // page after the stage was first reached.
        QCOMPARE(int(probe.stage()), stage);
        if (stage == ErrorStage) {
            QCOMPARE(probe.errorTitleLabel()->text(), title);
            QCOMPARE(visibleOptions(probe), options);
        }
        if (!description.isEmpty()) {
            QCOMPARE(probe.errorDescriptionLabel()->text(), description);
            // The error line, then the system's reason on a line of its own.
            const QStringList parts = description.split('\n');
            const QStringList lines = log.lines();
            // The description has three parts divided by line breaks. In the crash row part 1 is
            // "Failed to start installer for ZorvRender - Error: 1" and part 2 is "Process
            // crashed"; the log has them as two lines in a row, each in quotes.
            const int at = lines.indexOf("Installation error for \"ZorvRender\" : \"" + parts.at(1) + "\"");
            QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
            QCOMPARE(lines.value(at + 1), "Reason: \"" + parts.at(2) + "\"");
        }
        QCOMPARE(probe.installOutcome(), status == "done" ? 0 : 1);
        QVERIFY(!probe.installing());
        QVERIFY(probe.closeButton()->isEnabled());

        // One result: each one the window sends is timed just before.
        const QStringList timings = log.lines().filter(QRegularExpression("^Total installation time"));
        // The filter accepts both wordings of the line, so a second result would raise the count
        // even if it was reported in the other form. The wording that fits the row is checked
        // after that.
        QCOMPARE(timings.size(), 1);
        QVERIFY2(timings.first().startsWith(timing), qPrintable(timings.first()));
        QTRY_COMPARE(ga4Events(m_collector).size(), 2);
        const auto events = ga4Events(m_collector);
        QCOMPARE(events[0].first, QStringLiteral("A_setup_install_start"));
        QCOMPARE(events[1].first, QStringLiteral("A_setup_install_result"));
        QCOMPARE(events[1].second.value("status").toString(), status);

        QVERIFY(window->close());
        m_collector.clear();
    }

    // The rows vary the run's success, the product's outcome and the process error independently,
    // including pairs that seem to contradict each other, to show which of them the window goes
    // by.
    void pageAndEventFollowTheResult_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("productOutcome"); // "installed" or "failed"
        QTest::addColumn<QString>("processError");
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");

        QTest::newRow("success") << true << "installed" << QString() << int(CompletionStage) << QString() << "done";
        // The installer's process error was not the end of it: the run says
        // success, and so does the window.
        QTest::newRow("success after a process error")
            << true << "installed" << "Failed to start installer for ZorvLauncher - Error: 3"
            << int(CompletionStage) << QString() << "done";
        QTest::newRow("installer failed") << false << "failed" << QString() << int(ErrorStage)
                                          << "Installation Failed" << "error";
        // Differs from the row before by the process error alone, and that changes the title: with
        // such an error the page says "Installation Error", without one "Installation Failed".
        QTest::newRow("installer process failed")
            << false << "failed" << "Failed to start installer for ZorvLauncher - Error: 0" << int(ErrorStage)
            << "Installation Error" << "error";
        // Every product installed and still a failed run: the result decides.
        QTest::newRow("failed after every product installed")
            << false << "installed" << QString() << int(ErrorStage) << "Installation Failed" << "error";
    }

    // The window decides nothing on its own once the engine has ended the
    // run: its page and its one result event are those of the result.
    void pageAndEventFollowTheResult()
    {
        QFETCH(bool, success);
        QFETCH(QString, productOutcome);
        QFETCH(QString, processError);
        QFETCH(int, stage);
        QFETCH(QString, title);
        QFETCH(QString, status);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        m_collector.clear();

        // Built by hand, with no engine and no installer, so that combinations can be tried which
        // a real run would hardly produce on demand.
        DeployResult result;
        result.success = success;
        result.exitCode = success ? 0 : 1;
        ProductResult launcher;
        launcher.name = "ZorvLauncher";
        launcher.outcome =
            productOutcome == "installed" ? ProductResult::Outcome::Installed : ProductResult::Outcome::Failed;
        launcher.processError = processError;
        launcher.processErrorReason = processError.isEmpty() ? QString() : "execvp: Permission denied";
        result.products = {launcher};
        // Called by name, so the slot and the DeployResult type must be known to the meta-object
        // system. The window lives in the same thread, so the call is direct and the page can be
        // compared as soon as it returns.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onInstallFinished", Q_ARG(DeployResult, result)));

        QCOMPARE(int(probe.stage()), stage);
        if (stage == ErrorStage)
            QCOMPARE(probe.errorTitleLabel()->text(), title);
        // Goes by the title and not by processError, because the successful row with a process
        // error never shows the error page.
        if (title == "Installation Error")
            QCOMPARE(probe.errorDescriptionLabel()->text(),
                     "Failed to install ZorvLauncher:\n" + processError + "\nexecvp: Permission denied");
        QCOMPARE(probe.installOutcome(), success ? 0 : 1);
        // Just the result: no run was started from the window, so there is no start event ahead of
        // it.
        QTRY_COMPARE(ga4Events(m_collector).size(), 1);
        const auto events = ga4Events(m_collector);
        QCOMPARE(events[0].first, QStringLiteral("A_setup_install_result"));
        QCOMPARE(events[0].second.value("status").toString(), status);
        QVERIFY(window->close());
        m_collector.clear();
    }

    void noInstallationFilesLeadBack()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        // Emits the signal without any download before it, which is the state the window has to
        // refuse. The error page is there when the emission returns, and no engine thread may have
        // been started.
        emit window->startInstallation();
        QCOMPARE(probe.stage(), ErrorStage);
        QVERIFY(log.contains("No deploy tool or downloaded files available"));
        QCOMPARE(probe.errorTitleLabel()->text(), QStringLiteral("Installation Error"));
        QCOMPARE(probe.errorDescriptionLabel()->text(),
                 QStringLiteral("No installation files available or deploy tool not initialized."));
        // Here the only option is in the first place, so errorOption(1) leads back and not to a
        // retry.
        QCOMPARE(visibleOptions(probe), QStringList({"Back", "", ""}));
        QVERIFY(window->findChildren<QThread *>().isEmpty());

        probe.errorOption(1)->click();
        QCOMPARE(probe.stage(), OptionsStage);
        QVERIFY(!probe.installing());
    }

    // The window goes in the middle of a run only as the application quits
    // (a signal quits it). The running installer is let end, never killed
    // half way; nothing of the run stays in the temporary folder.
    void destroyingTheWindowDuringARunLetsTheInstallerEnd()
    {
        // Created by the last step of the Render script; if it exists, the installer got to its
        // end and wasn't stopped during the sleep.
        const QString ended = TestSandbox::instance()->root() + "/render-ended";
        // Long enough to be still running when the window goes.
        QVERIFY(m_flow.publishInstaller("ZorvRender", {"sleep 3000", "touch " + ended}));
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        FlowFixture::clickInstall(*window);
        // The record of the call proves that the installer is running. Destroying the window
        // earlier would test an interrupted download or the Launcher's installation instead.
        QTRY_COMPARE_WITH_TIMEOUT(m_flow.installerCalls("ZorvRender").size(), 1, 30000);
        QVERIFY(probe.installing());

        // The engine's thread ends first; the engine waits for its installer.
        window.reset();
        // Checked without waiting: the destructor has to return only after the installer has
        // ended, so the file must be there by now.
        QVERIFY(QFileInfo::exists(ended));
        QVERIFY(!SystemUtils::isProcessRunning(FlowFixture::fileName("ZorvRender")));
        QCOMPARE(QDir(TestSandbox::instance()->tmp()).entryList({"ZorvStaging-*"}, QDir::AllEntries), QStringList());
        m_collector.clear();
    }
};

// The generated moc file has to be included after this, because the classes with Q_OBJECT are
// defined in this source file and not in a header.
ZORV_UI_TEST_MAIN(TestInstallFlow)
#include "tst_install_flow.moc"
