/*
 * Runs the main window through its download stage against a loopback server and checks progress,
 * retries, failure, cancelling and closing. One fixture is shared by the whole class and reset
 * before each test, which then sets its delays or faults, opens a window, clicks install and reads
 * the result through a probe. Waiting macros keep the event loop turning until a stage or text
 * appears. The checks after them compare pages, log lines, server request counts and files on
 * disk. The last two tests call the window's slots directly, without a run.
 */
#include "app_environment.h"
#include "flow_fixture.h"
#include "test_sandbox.h"
#include "ui_test_support.h"
#include "window_fixture.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <functional>

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers must check
// for emptiness before comparing contents.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns -1 when nothing from that index on matches. Passing an earlier hit plus one finds the
// next occurrence.
int indexOf(const QStringList &lines, const QString &prefix, int from = 0)
{
    for (int i = from; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(prefix))
            return i;
    }
    return -1;
}

} // namespace

class TestDownloadStage : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests, server included, so a fault or published installer stays in force until
    // init() resets it.
    FlowFixture m_flow;

    // Counts requests for the installer file alone; the product lookup goes to another path on the
    // same server.
    int fileRequests(const QString &product) const
    {
        return m_flow.server.requestCount(FlowFixture::filePath(product));
    }

private slots:
    void initTestCase()
    {
        // Tests close their windows, and by default Qt would quit the application with the last
        // one while later tests still need its event loop.
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY2(m_flow.setUp(), qPrintable(m_flow.error()));
    }

    // Runs before every test function and every data row, so no row sees the faults of the one
    // before.
    void init() { QVERIFY2(m_flow.reset(), qPrintable(m_flow.error())); }

    void parallelDownloadsShowOverallProgressAndSpeed()
    {
        // Slowed transfers leave time to see the progress page between start and completion.
        m_flow.slowDownloads(60);
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        FlowFixture::clickInstall(*window);
        QTRY_COMPARE(probe.stage(), ProgressStage);
        // Both started in the same pass, before either could report.
        QCOMPARE(probe.downloaderCount(), 2);
        QCOMPARE(probe.progressTitleLabel()->text(), QStringLiteral("Starting Downloads"));
        QCOMPARE(probe.progressDetailLabel()->text(), QStringLiteral("Preparing to download 2 product(s)"));

        // 0/2 means that neither product has finished; the captured group is the overall
        // percentage.
        const QRegularExpression overall(QStringLiteral("^Downloading 0/2 products - (\\d+)% overall$"));
        QTRY_VERIFY_WITH_TIMEOUT(overall.match(probe.progressDetailLabel()->text()).hasMatch() &&
                                     overall.match(probe.progressDetailLabel()->text()).captured(1).toInt() >
                                         0,
                                 10000);
        // No events run between the end of the wait and these checks, so label, bar and title all
        // come from the same report.
        const int shown = overall.match(probe.progressDetailLabel()->text()).captured(1).toInt();
        QCOMPARE(probe.progressBar()->value(), shown);
        QCOMPARE(probe.progressTitleLabel()->text(), QStringLiteral("Downloading"));
        QVERIFY(probe.progressBar()->toolTip().contains(
            QRegularExpression("^ZorvLauncher: \\d+%\nZorvRender: \\d+%$")));

        // The speed line sums the transferring downloaders, with a blank at the end.
        QTRY_VERIFY_WITH_TIMEOUT(probe.speedLabel()->text().contains(
                                     QRegularExpression(QStringLiteral("^Speed: \\d+\\.\\d (B|KB|MB)/s $"))),
                                 10000);
        // Each downloader reports once a second on its own timer: the other's
        // report may follow a moment later.
        QTRY_VERIFY_WITH_TIMEOUT(
            !log.lines()
                 .filter(QRegularExpression("^Speed signal received from \"ZorvRender\" : \\d+ bytes/s$"))
                 .isEmpty(),
            5000);

        QTRY_COMPARE_WITH_TIMEOUT(probe.stage(), CompletionStage, 30000);
        const QStringList lines = log.lines();
        // The inner search finds the first start and the outer one goes on from the next line: a
        // first hit at 4 searches from 5. With only one start the result is -1 and the check below
        // fails.
        const int secondStart =
            indexOf(lines, "Started download for", indexOf(lines, "Started download for") + 1);
        QVERIFY(secondStart > 0);
        // The second download starts before the first completes, which shows they overlap. A
        // missing completion line gives -1 and fails here too.
        QVERIFY(secondStart < indexOf(lines, "Download completed for"));
        QCOMPARE(fileRequests("ZorvLauncher"), 1);
        QCOMPARE(fileRequests("ZorvRender"), 1);
    }

    void aProductFailsOnlyWhenItsRetriesAreSpent()
    {
        m_flow.slowDownloads(100);
        ServerFault drop;
        // The connection closes after 100000 bytes on each attempt, as no limit on the number of
        // times is set. The slowed launcher is still transferring when the retries run out.
        drop.closeAfterBytes = 100000;
        m_flow.server.setFault(FlowFixture::filePath("ZorvRender"), drop);
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        FlowFixture::clickInstall(*window);

        QTRY_COMPARE_WITH_TIMEOUT(probe.progressTitleLabel()->text(), QStringLiteral("Download Failed"),
                                  15000);
        QCOMPARE(probe.progressDetailLabel()->text(), QStringLiteral("Download failed for ZorvRender."));
        QCOMPARE(probe.stage(), ProgressStage);
        QVERIFY(!probe.downloading());
        // One failed product ends the whole run: the launcher's downloader goes as well, and the
        // download folder with it.
        QCOMPARE(probe.downloaderCount(), 0);
        QVERIFY(log.contains("Download failed for \"ZorvRender\""));
        // The launcher's report of its own cancellation comes too late to count.
        QTRY_VERIFY(log.contains("Download error for \"ZorvLauncher\" : \"Download cancelled\""));
        QVERIFY(log.contains("Download finished signal ignored - parallel download not in progress"));
        QVERIFY(!QFileInfo::exists(FlowFixture::downloadDirectory()));

        // Every attempt was made before the product counted as failed, and
        // nothing more afterwards. (Qt itself may resend a dropped request.)
        const int requestsAtFailure = fileRequests("ZorvRender");
        // Only a lower bound can be checked, because requests resent by Qt are counted by the
        // server as well.
        QVERIFY2(requestsAtFailure >= 4, qPrintable(QString::number(requestsAtFailure)));
        // Leaves time for a late retry to reach the server; the count must stay where it was at
        // the failure.
        waitPast(600);
        QCOMPARE(fileRequests("ZorvRender"), requestsAtFailure);
        QCOMPARE(probe.progressTitleLabel()->text(), QStringLiteral("Download Failed"));

        probe.downloadCancelButton()->click();
        QCOMPARE(probe.stage(), OptionsStage);
    }

    void aFailedAttemptOnlyShowsOnTheStatusLine()
    {
        ServerFault once;
        once.status = 500;
        // Only the first request gets the 500, so the retry is answered normally.
        once.times = 1;
        m_flow.server.setFault(FlowFixture::filePath("ZorvRender"), once);
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        FlowFixture::clickInstall(*window);

        // Waits for either final page, so a run that ends in an error is reported at once by the
        // next check instead of after the full 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(probe.stage() == CompletionStage || probe.stage() == ErrorStage, 30000);
        QCOMPARE(probe.stage(), CompletionStage);
        // One request answered with 500 and one that delivered the file.
        QCOMPARE(fileRequests("ZorvRender"), 2);
        QVERIFY(!log.contains("Download failed for \"ZorvRender\""));
        QCOMPARE(m_flow.installerCalls("ZorvRender").size(), 1);
        QVERIFY(window->close());
    }

    void productsWithTheSameFileNameKeepFilesOfTheirOwn_data()
    {
        QTest::addColumn<QString>("renderAt");
        QTest::addColumn<QString>("launcherAt");
        QTest::newRow("same name") << "/render/download" << "/launcher/download";
        // Both paths end in a slash, so the URL offers no file name and the name has to come from
        // elsewhere.
        QTest::newRow("no name, same version") << "/render/" << "/launcher/";
    }

    void productsWithTheSameFileNameKeepFilesOfTheirOwn()
    {
        QFETCH(QString, renderAt);
        QFETCH(QString, launcherAt);
        // Two installers with different bytes, published under the same name.
        const QString signer = TestSandbox::instance()->root() + "/signer/";
        const QByteArray launcherBytes = readAll(signer + "program");
        const QByteArray renderBytes = readAll(signer + "junk");
        // Two unreadable files would both be empty and compare as equal, so the test must stop
        // here.
        QVERIFY(!launcherBytes.isEmpty() && !renderBytes.isEmpty());
        m_flow.server.publishInstaller("ZorvLauncher", launcherAt, launcherBytes);
        m_flow.server.publishInstaller("ZorvRender", renderAt, renderBytes);

        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // What stands on disk at the moment the last download completes.
        static std::function<void()> atCompletion;
        // Static, because a message handler is a plain function pointer: the lambda installed
        // below can capture nothing and reaches both variables only this way.
        static QtMessageHandler previous = nullptr;
        QMap<QString, QByteArray> onDisk;
        // Captures the local map and probe by reference, so it must be cleared before they are
        // destroyed. The guard below is declared after them and therefore runs first.
        atCompletion = [&] {
            const QMap<QString, QString> files = probe.downloadedFiles();
            for (auto it = files.begin(); it != files.end(); ++it)
                onDisk.insert(it.key(), readAll(it.value()));
        };
        // The files are read inside the logging call itself, before the window can go on to the
        // next step.
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (text.startsWith(QLatin1String("All downloads completed successfully")) && atCompletion)
                atCompletion();
            // Passes every message on, so the test's normal log output and its handling of
            // messages stay in place.
            if (previous)
                previous(type, context, text);
        });
        // Also runs when a failed check returns early. The old handler is put back first, then the
        // function that refers to this test's locals is emptied.
        const auto restore = qScopeGuard([] {
            qInstallMessageHandler(previous);
            atCompletion = nullptr;
        });
        FlowFixture::clickInstall(*window);

        QTRY_VERIFY_WITH_TIMEOUT(!onDisk.isEmpty() || probe.progressTitleLabel()->text() == "Download Failed",
                                 30000);
        // QMap returns its keys sorted, so the expected list is alphabetical, whichever download
        // ended first.
        QCOMPARE(onDisk.keys(), (QStringList{"ZorvLauncher", "ZorvRender"}));
        QVERIFY(onDisk.value("ZorvLauncher") == launcherBytes);
        QVERIFY(onDisk.value("ZorvRender") == renderBytes);
        // Either outcome of the installation will do here. Waiting for it keeps close() from
        // running into the question asked during a run.
        QTRY_VERIFY_WITH_TIMEOUT(probe.stage() == CompletionStage || probe.stage() == ErrorStage, 30000);
        window->close();
    }

    void aFailedLookupEndsTheRunLikeAFailedDownload()
    {
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        ServerFault down;
        down.status = 500;
        // Set after the window has opened, so it applies to lookups made from here on. The 500
        // hits the product lookup, not the installer file.
        m_flow.server.setFault(LoopbackServer::servicePath("ZorvRender"), down);
        m_flow.slowDownloads(100);
        LogCapture log;
        FlowFixture::clickInstall(*window);

        QTRY_COMPARE_WITH_TIMEOUT(probe.progressTitleLabel()->text(), QStringLiteral("Download Failed"),
                                  15000);
        QCOMPARE(probe.progressDetailLabel()->text(), QStringLiteral("Download failed for ZorvRender."));
        QVERIFY(!probe.downloading());
        QCOMPARE(probe.downloaderCount(), 0);
        QVERIFY(!log.lines()
                     .filter(QRegularExpression("^Download error for \"ZorvRender\" : \"API request failed"))
                     .isEmpty());
        QVERIFY(!QFileInfo::exists(FlowFixture::downloadDirectory()));
        // Without an answer to the lookup the download never gets as far as asking for the file.
        QCOMPARE(fileRequests("ZorvRender"), 0);
    }

    void cancelDuringDownloads_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<bool>("kept");
        // The second column tells whether finished files and the download folder outlive a cancel:
        // they go for usa and cn and stay for dev, test and pre.
        QTest::newRow("usa") << "usa" << false;
        QTest::newRow("cn") << "cn" << false;
        QTest::newRow("dev") << "dev" << true;
        QTest::newRow("test") << "test" << true;
        QTest::newRow("pre") << "pre" << true;
    }

    void cancelDuringDownloads()
    {
        QFETCH(QString, region);
        QFETCH(bool, kept);
        AppEnvironment::setRegion(region);
        // The region is global to the process, so it must return to usa even when a check fails,
        // or later tests would run under this row's region.
        const auto restore = qScopeGuard([] { AppEnvironment::setRegion(QStringLiteral("usa")); });
        ServerFault slow;
        slow.pieceDelayMs = 150;
        // Only the render file is slowed, so the launcher finishes first and the cancel meets one
        // finished file and one still in transfer.
        m_flow.server.setFault(FlowFixture::filePath("ZorvRender"), slow);

        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        FlowFixture::clickInstall(*window);
        QTRY_COMPARE_WITH_TIMEOUT(probe.downloadedFiles().size(), 1, 15000);
        const QString launcher = FlowFixture::downloadedPath("ZorvLauncher");
        QVERIFY(QFileInfo::exists(launcher));

        probe.downloadCancelButton()->click();
        // Read straight after the click, with no waiting: the cancel has to finish its work before
        // click() returns.
        QCOMPARE(probe.stage(), OptionsStage);
        QVERIFY(!probe.downloading());
        QVERIFY(!probe.installing());
        QCOMPARE(probe.downloaderCount(), 0);
        QVERIFY(probe.downloadedFiles().isEmpty());
        QCOMPARE(QFileInfo::exists(launcher), kept);
        QCOMPARE(QFileInfo::exists(FlowFixture::downloadDirectory()), kept);
    }

    void closingDuringDownloadsAsks()
    {
        m_flow.slowDownloads(150);
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        FlowFixture::clickInstall(*window);
        // Bytes arrive in the partial file beside the installer's name.
        QTRY_VERIFY(QFileInfo::exists(FlowFixture::downloadedPath("ZorvRender") + ".part"));

        {
            // The inner block ends the life of this answer before the one that clicks Yes is set
            // up.
            ModalAnswer no(
                [](QWidget *box) { qobject_cast<QMessageBox *>(box)->button(QMessageBox::No)->click(); });
            QVERIFY(!window->close());
            QVERIFY(no.seen);
            QCOMPARE(no.title, QStringLiteral("Download In Progress"));
        }
        // After No the run goes on untouched, with both downloaders still there.
        QVERIFY(probe.downloading());
        QCOMPARE(probe.downloaderCount(), 2);

        ModalAnswer yes(
            [](QWidget *box) { qobject_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click(); });
        QVERIFY(window->close());
        QVERIFY(yes.seen);
        QVERIFY(!probe.downloading());
        QVERIFY(!QFileInfo::exists(FlowFixture::downloadDirectory()));
    }

    // The question waits in an event loop of its own while the downloads end
    // and the installation starts: Yes must not cut the installation then.
    void closingIsRefusedWhenTheInstallationStartsDuringTheQuestion()
    {
        const QString release = m_flow.releaseFile("render");
        // The render installer waits until the release file exists, which keeps the installation
        // running for as long as the test needs.
        QVERIFY(m_flow.publishInstaller("ZorvRender", {"wait " + release, "touch-install zorv_launcher.exe"}));
        m_flow.slowDownloads(150);
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        FlowFixture::clickInstall(*window);
        QTRY_VERIFY(QFileInfo::exists(FlowFixture::downloadedPath("ZorvRender") + ".part"));
        QVERIFY(probe.downloading());

        bool installerHeld = false;
        // The answers are used in order: the first belongs to the download question, the second to
        // the notice that an installation is running.
        ModalAnswer answers({[&](QWidget *box) {
                                 // Waiting here processes events while the question is still open,
                                 // so the downloads finish and the installer starts behind it.
                                 // Only then is Yes clicked; a timeout leaves installerHeld false.
                                 installerHeld = QTest::qWaitFor(
                                     [&] { return m_flow.installerCalls("ZorvRender").size() == 1; }, 60000);
                                 qobject_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
                             },
                             [](QWidget *box) {
                                 qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
                             }});
        // Yes was given, yet the close is refused, because the state has to be judged again after
        // the question returns.
        QVERIFY(!window->close());
        QVERIFY(installerHeld);
        QCOMPARE(answers.titles, (QStringList{"Download In Progress", "Installation In Progress"}));
        QCOMPARE(answers.unexpected, 0);
        QVERIFY(window->isVisible());
        QVERIFY(probe.installing());
        // The installer file must still be in place, as the cleanup that goes with cancelling
        // downloads would have taken it.
        QVERIFY(QFileInfo::exists(FlowFixture::downloadedPath("ZorvRender")));

        // Lets the held installer finish. The same run then completes with a single installer
        // call, and the window closes normally.
        QVERIFY(FlowFixture::touch(release));
        QTRY_COMPARE_WITH_TIMEOUT(probe.stage(), CompletionStage, 30000);
        QCOMPARE(m_flow.installerCalls("ZorvRender").size(), 1);
        QVERIFY(window->close());
    }

    void aDownloadFolderThatIsALinkIsRefused()
    {
        const QString elsewhere = TestSandbox::instance()->root() + "/elsewhere";
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(FlowFixture::touch(elsewhere + "/keep.txt"));
        // The download folder's own path is now a link to a folder with a file in it, so a cleanup
        // that followed the link would delete keep.txt.
        QVERIFY(QFile::link(elsewhere, FlowFixture::downloadDirectory()));
        // Removes the link, not its target. Declared before the window, so it runs after the
        // window is gone.
        const auto unlink = qScopeGuard([] { QFile::remove(FlowFixture::downloadDirectory()); });

        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        FlowFixture::clickInstall(*window);
        QTRY_COMPARE(probe.progressTitleLabel()->text(), QStringLiteral("Error"));
        QCOMPARE(probe.progressDetailLabel()->text(), QStringLiteral("Failed to create download directory"));
        QCOMPARE(probe.downloaderCount(), 0);

        probe.downloadCancelButton()->click();
        QCOMPARE(probe.stage(), OptionsStage);
        QVERIFY(window->close());
        QVERIFY(log.contains("Temporary download directory left alone, it is a link or not ours: \"" +
                             FlowFixture::downloadDirectory() + "\""));
        // Neither the target's content nor the link itself was touched, and no launcher file was
        // requested.
        QVERIFY(QFileInfo::exists(elsewhere + "/keep.txt"));
        QVERIFY(QFileInfo(FlowFixture::downloadDirectory()).isSymLink());
        QCOMPARE(fileRequests("ZorvLauncher"), 0);
    }

    void speedWithoutTransfersShowsDashes()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // Calls the slot by name; the result is false if no slot matches the name and argument
        // types. The reported 123456 is not shown, because the line is built from transferring
        // downloaders and there are none.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onDownloadSpeedChanged", Q_ARG(qlonglong, 123456)));
        QCOMPARE(probe.speedLabel()->text(), QStringLiteral("Speed: --"));
    }

    void ownDownloaderReportsShowOnTheProgressPage()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // Joins title and detail so that one comparison covers both. Each call below must replace
        // the texts left by the one before.
        const auto texts = [&] { return probe.progressTitleLabel()->text() + " | " + probe.progressDetailLabel()->text(); };

        QVERIFY(QMetaObject::invokeMethod(window.get(), "onVerificationStarted"));
        QCOMPARE(texts(), QStringLiteral("Verifying Download | Checking file integrity..."));
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onVerificationFinished", Q_ARG(bool, false)));
        QCOMPARE(texts(), QStringLiteral("Verification Failed | Downloaded file appears to be corrupted"));
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onDownloadError", Q_ARG(QString, "Timeout")));
        QCOMPARE(texts(), QStringLiteral("Download Error | Download error: Timeout\nPlease try again or check your connection."));
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onDownloadFinished", Q_ARG(QString, "/x/setup.exe"), Q_ARG(bool, true)));
        QCOMPARE(texts(), QStringLiteral("Download Complete | File saved to: /x/setup.exe"));

        // 400 of 1000 bytes is 40 percent, the value the bar must take.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onDownloadProgress", Q_ARG(int, 40), Q_ARG(qlonglong, 400),
                                          Q_ARG(qlonglong, 1000)));
        QCOMPARE(probe.progressBar()->value(), 40);
        QVERIFY(probe.speedLabel()->text().endsWith("ETA: Calculating..."));

        // A file line stays while later reports of the same transfer arrive.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onDownloadStarted", Q_ARG(QString, "setup.exe"),
                                          Q_ARG(qlonglong, 2048)));
        QCOMPARE(probe.progressTitleLabel()->text(), QStringLiteral("Installing..."));
        QVERIFY(probe.progressDetailLabel()->text().startsWith("File: setup.exe ("));
        // The same call replaced the detail text at the start of this test; now that a file line
        // is showing, it must leave it alone.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onVerificationStarted"));
        QVERIFY(probe.progressDetailLabel()->text().startsWith("File: setup.exe ("));
    }
};

ZORV_UI_TEST_MAIN(TestDownloadStage)
#include "tst_download_stage.moc"
