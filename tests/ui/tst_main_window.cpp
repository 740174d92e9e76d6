/*
 * Checks how the main window behaves by itself, without running an installer: the page it shows,
 * its height and position, dragging, closing, quitting and changes of the screen. States such as a
 * running download are set directly through the probe, which gives access to the window's inner
 * parts. The captured log serves both as something to compare and as the sign that a delayed
 * change of size has taken place. The first test has to stay first, as it watches something that
 * happens once per process.
 */
#include "icon_text_button.h"
#include "page_styles.h"
#include "ui_test_support.h"
#include "window_fixture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

namespace {

// Asks isHidden() and not isVisible(): the pages of a window that was never shown are all
// invisible, yet only those switched off count as hidden. That lets the start-up test use this
// without showing its window.
int visiblePages(const MainWindowProbe &probe)
{
    int n = 0;
    for (InstallStage stage : {OptionsStage, DetectionStage, ProgressStage, CompletionStage, ErrorStage})
        n += probe.page(stage)->isHidden() ? 0 : 1;
    return n;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Many tests close their window, and Qt would by default take the last one closed as a
        // reason to quit in the middle of the run.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Runs after every test, also after a failed one. Launcher settings left behind would make the
    // next window take the machine for one with an earlier installation and lock its workspace.
    void cleanup()
    {
        removeLauncherSettings();
    }

    // First on purpose: the connection is made once per process, so only the
    // first window ever shown reports it.
    void screenChangesAreConnectedOncePerProcess()
    {
        LogCapture log;
        auto first = showWindow();
        QVERIFY(first);
        QCOMPARE(log.count("Screen changed signal connected"), 1);
        // Showing the same window again must not connect again, and neither must a second window;
        // the count stays at 1 after both.
        first->hide();
        first->show();
        auto second = showWindow();
        QVERIFY(second);
        QCOMPARE(log.count("Screen changed signal connected"), 1);
    }

    // The window is only constructed here and never shown. The log is captured before that, so the
    // constructor's first and last lines are the first and last of the capture.
    void startsOnTheOptionsPage()
    {
        LogCapture log;
        MainWindow window;
        MainWindowProbe probe{window};

        QCOMPARE(probe.stage(), OptionsStage);
        QCOMPARE(probe.mode(), CurrentUser);
        QVERIFY(!probe.page(OptionsStage)->isHidden());
        QCOMPARE(visiblePages(probe), 1);
        // 2 means that no run has finished yet; 0 and 1 are for success and error.
        QCOMPARE(probe.installOutcome(), 2);
        const QStringList lines = log.lines();
        QCOMPARE(lines.first(), QStringLiteral("MainWindow constructor started"));
        // The two zeros are the options page and the current-user mode, the same values that were
        // read through the probe above.
        QCOMPARE(lines.last(), QStringLiteral("Initial stage: 0 , Install mode: 0"));
        QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("MainWindow initialization completed"));
        QVERIFY(log.contains("Zorv Deploy Tool Version: \"" + QCoreApplication::applicationVersion() + "\""));

        QCOMPARE(window.windowTitle(), QStringLiteral("Zorv Installer"));
        QCOMPARE(window.minimumSize(), QSize(500, 164));
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));

        // A fresh machine: the workspace may still be chosen and is usable.
        QVERIFY(probe.workspaceEditable());
        QCOMPARE(probe.workspacePathStatus(), PathCheckResult::Ok);
        QVERIFY(probe.workspacePathMessageLabel()->isHidden());
    }

    // A workspace recorded by an earlier installation can't be changed any more. The test checks
    // that the path is taken over, that the field and the browse button can't be used, and that
    // the user is told why.
    void reinstallationLocksTheWorkspace()
    {
        const QString earlier = TestSandbox::instance()->home() + "/Earlier/Zorv WorkSpace";
        QVERIFY(QDir().mkpath(earlier));
        // Has to be written before the window is made, because the window has decided about the
        // workspace by the time it is shown.
        writeLauncherWorkspace(earlier);

        LogCapture log;
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        QVERIFY(log.contains("Initial stage: 0 , Install mode: 0"));

        QVERIFY(!probe.workspaceEditable());
        QCOMPARE(probe.workspacePathStatus(), PathCheckResult::WorkspaceChangeNotAllowed);
        QCOMPARE(probe.workspacePath(), earlier);
        // The field shows the path with the platform's separators, while the window itself keeps
        // it with forward slashes.
        QCOMPARE(probe.workspacePathEdit()->text(), QDir::toNativeSeparators(earlier));
        QVERIFY(!probe.workspacePathEdit()->isEnabled());
        QVERIFY(probe.workspaceBrowseButton()->isHidden());
        QCOMPARE(probe.workspacePathMessageLabel()->text(), SystemUtils::pathCheckMessage(PathCheckResult::WorkspaceChangeNotAllowed));
        QCOMPARE(probe.workspacePathMessageLabel()->styleSheet(), QStringLiteral("QLabel { color: #FFD700; font-size: 9pt; }"));

        // The message sits in the Custom section and shows with it.
        probe.customToggleButton()->click();
        QVERIFY(probe.workspacePathMessageLabel()->isVisible());
    }

    void switchingShowsExactlyOnePage_data()
    {
        QTest::addColumn<int>("stage");
        QTest::newRow("options") << int(OptionsStage);
        QTest::newRow("detection") << int(DetectionStage);
        QTest::newRow("progress") << int(ProgressStage);
        QTest::newRow("completion") << int(CompletionStage);
        QTest::newRow("error") << int(ErrorStage);
    }

    void switchingShowsExactlyOnePage()
    {
        QFETCH(int, stage);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // The answer to the version queries writes to the progress page; it
        // must not change the page between the fit and the check.
        QTRY_COMPARE_WITH_TIMEOUT(probe.progressTitleLabel()->text(), QStringLiteral("API Request Failed"), 10000);
        LogCapture log;

        // The second round switches to the page that is already shown. That has to end with the
        // same single page and the same height.
        for (int round = 0; round < 2; ++round) {
            probe.switchToStage(InstallStage(stage));
            QCOMPARE(probe.stage(), InstallStage(stage));
            QCOMPARE(visiblePages(probe), 1);
            QVERIFY(!probe.page(InstallStage(stage))->isHidden());
            QVERIFY(fitted(*window, log));
            QCOMPARE(window->height(), contentHeight(*window));
        }
    }

    // The window normally grows downwards. Close to the lower edge of the screen it has to move up
    // by as much as it needs, and only vertically.
    void growthNearTheScreenBottomMovesTheWindowUp()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // Leaves a gap of a few pixels. With an available bottom of 1079 and a height of 400, the
        // window goes to y = 675 and its last row is 1074, so an opened Custom section can't fit
        // below.
        window->move(60, available.bottom() - window->height() - 4);
        const int before = window->height();

        LogCapture log;
        probe.customToggleButton()->click();
        QVERIFY(fitted(*window, log));
        QVERIFY(window->height() > before);
        QCOMPARE(window->height(), contentHeight(*window));
        // The last row of a QRect is top + height - 1. Moved up to y = bottom - height, a window
        // 500 high on the screen of that example starts at 579 and ends at 1078, one less than
        // 1079.
        QCOMPARE(window->geometry().bottom(), available.bottom() - 1);
        QCOMPARE(window->x(), 60);
    }

    void shrinkingKeepsTheTopLeftCorner()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        probe.customToggleButton()->click();
        QVERIFY(fitted(*window, log));
        // Moved only after the section has opened, since growing may itself shift the window. From
        // here on the corner has to stay where it is.
        window->move(70, 30);
        const int open = window->height();

        probe.customToggleButton()->click();
        QVERIFY(fitted(*window, log));
        QVERIFY(window->height() < open);
        QCOMPARE(window->height(), contentHeight(*window));
        QCOMPARE(window->pos(), QPoint(70, 30));
    }

    // The strip is 32 rows high, 0 to 31. The last two rows of the table lie on either side of its
    // edge, so a strip one row too high or too low is noticed.
    void dragsOnlyByTheTitleStrip_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("drags");
        QTest::newRow("top row") << 0 << true;
        QTest::newRow("last strip row") << 31 << true;
        QTest::newRow("first row below") << 32 << false;
    }

    void dragsOnlyByTheTitleStrip()
    {
        QFETCH(int, y);
        QFETCH(bool, drags);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // The field gets the focus first, so that it can be seen whether the press takes it away.
        probe.installPathEdit()->setFocus();
        QVERIFY(probe.installPathEdit()->hasFocus());
        const QPoint start = window->pos();

        sendMouse(window.get(), QEvent::MouseButtonPress, QPoint(200, y), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(probe.dragging(), drags);
        // A press below the strip takes the focus to the window.
        QCOMPARE(window->hasFocus(), !drags);
        // A move event carries no button of its own, only the left one as still held. From (200,
        // y) to (230, y + 40) the window has to follow by (30, 40), or stay put if the press was
        // below the strip.
        sendMouse(window.get(), QEvent::MouseMove, QPoint(230, y + 40), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(window->pos(), drags ? start + QPoint(30, 40) : start);
        sendMouse(window.get(), QEvent::MouseButtonRelease, QPoint(230, y + 40), Qt::LeftButton, Qt::NoButton);
        QVERIFY(!probe.dragging());

        // Once released, moving the mouse leaves the window where it is.
        const QPoint after = window->pos();
        sendMouse(window.get(), QEvent::MouseMove, QPoint(300, y + 90), Qt::NoButton, Qt::NoButton);
        QCOMPARE(window->pos(), after);
    }

    void rightButtonDoesNothing()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        probe.installPathEdit()->setFocus();
        const QPoint start = window->pos();

        // One height inside the title strip and one below it. With the left button the first would
        // start a drag and the second would take the focus from the field; the right one may do
        // neither.
        for (int y : {10, 200}) {
            sendMouse(window.get(), QEvent::MouseButtonPress, QPoint(200, y), Qt::RightButton, Qt::RightButton);
            QVERIFY(!probe.dragging());
            QVERIFY(probe.installPathEdit()->hasFocus());
            sendMouse(window.get(), QEvent::MouseMove, QPoint(260, y + 50), Qt::NoButton, Qt::RightButton);
            sendMouse(window.get(), QEvent::MouseButtonRelease, QPoint(260, y + 50), Qt::RightButton, Qt::NoButton);
        }
        QCOMPARE(window->pos(), start);
    }

    // Typing alone doesn't check a path. The click on the background takes the focus from the
    // field, and with that the product folder is added to the typed path and the missing parent
    // folder is created.
    void clickingTheBackgroundChecksTheTypedPath()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        const QString parent = TestSandbox::instance()->root() + "/Typed";
        // The folder must not exist yet, otherwise the last check of this test would prove
        // nothing.
        QVERIFY(!QFileInfo::exists(parent));

        QLineEdit *edit = probe.installPathEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, parent);
        QCOMPARE(edit->text(), parent);

        // The page title is background: a label that takes no clicks.
        QWidget *title = probe.page(OptionsStage)->childAt(60, 20);
        QVERIFY(qobject_cast<QLabel *>(title));
        // The label ignores the press, so Qt passes it on to the widgets behind it until the
        // window handles it.
        QTest::mouseClick(title, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QVERIFY(!edit->hasFocus());
        QCOMPARE(edit->text(), parent + "/Zorv Render");
        QCOMPARE(probe.currentUserInstallPath(), parent + "/Zorv Render");
        QVERIFY(QFileInfo(parent).isDir());
    }

    void closingIsRefusedWhileInstalling()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // Sets only the state, with no run behind it; that is enough for the window to refuse.
        probe.setInstalling(true);

        // Through close() and through the close button of the title strip.
        const std::function<void()> requests[] = {[&] { QVERIFY(!window->close()); },
                                                  [&] { probe.closeButton()->click(); }};
        for (const auto &request : requests) {
            // Made anew for each request, and before it, because the box blocks until it is
            // answered. This way the values compared below belong to this request and not to the
            // previous one.
            ModalAnswer answer([](QWidget *box) { qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click(); });
            request();
            QVERIFY(answer.seen);
            QCOMPARE(answer.unexpected, 0);
            QCOMPARE(answer.title, QStringLiteral("Installation In Progress"));
            QCOMPARE(answer.text, QStringLiteral("Installation is currently in progress. Please wait for it to complete."));
            QVERIFY2(answer.dark, qPrintable(answer.lookProblem));
            QVERIFY(window->isVisible());
        }
    }

    void closingWhileDownloadingAsks_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<bool>("closes");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("no") << int(QMessageBox::No) << false;
    }

    // Unlike a running installation, a download may be given up, so here the window asks. Yes
    // closes it, No leaves it open, and close() returns which of the two happened.
    void closingWhileDownloadingAsks()
    {
        QFETCH(int, reply);
        QFETCH(bool, closes);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        probe.setDownloading(true);

        ModalAnswer answer([reply](QWidget *box) {
            qobject_cast<QMessageBox *>(box)->button(QMessageBox::StandardButton(reply))->click();
        });
        QCOMPARE(window->close(), closes);
        QVERIFY(answer.seen);
        QCOMPARE(answer.title, QStringLiteral("Download In Progress"));
        QCOMPARE(answer.text, QStringLiteral("Download is currently in progress. Do you want to cancel and exit?"));
        QVERIFY2(answer.dark, qPrintable(answer.lookProblem));
        QCOMPARE(window->isVisible(), !closes);
    }

    // Start-up warns of a second instance through the same box, without a
    // window behind it.
    void messageBoxWithoutAWindowIsDarkToo()
    {
        ModalAnswer answer([](QWidget *box) { qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click(); });
        // A null parent stands for the time before any window exists. The call returns the button
        // that was pressed.
        QCOMPARE(PageStyles::showMessage(nullptr, QMessageBox::Warning, "Warning", "Another instance is running.",
                                         QMessageBox::Ok),
                 QMessageBox::Ok);
        QVERIFY(answer.seen);
        QCOMPARE(answer.title, QStringLiteral("Warning"));
        QVERIFY2(answer.dark, qPrintable(answer.lookProblem));
    }

    void closingAnIdleWindowAsksNothing()
    {
        auto window = showWindow();
        QVERIFY(window);
        // No box is expected. Should one appear all the same, it is closed, so the test fails at
        // the check of answer.seen and doesn't hang.
        ModalAnswer answer([](QWidget *modal) { modal->close(); });
        QVERIFY(window->close());
        QVERIFY(!answer.seen);
    }

    // Only an outcome of 2, nothing finished yet, makes quitting wait; both ways of ending a run
    // let the application go at once.
    void quitWaitsForPendingWorkWhileUnfinished_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("waits");
        QTest::newRow("not finished") << 2 << true;
        QTest::newRow("done") << 0 << false;
        QTest::newRow("error") << 1 << false;
    }

    void quitWaitsForPendingWorkWhileUnfinished()
    {
        QFETCH(int, outcome);
        QFETCH(bool, waits);
        MainWindow window;
        MainWindowProbe probe{window};
        probe.setInstallOutcome(outcome);

        bool queuedRan = false;
        // A queued call runs only when events are processed. If it has run by the time aboutToQuit
        // returns, the window has been processing events in the meantime.
        QMetaObject::invokeMethod(&window, [&] { queuedRan = true; }, Qt::QueuedConnection);
        QElapsedTimer clock;
        clock.start();
        // The hook hangs on the application's aboutToQuit.
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
        QCOMPARE(queuedRan, waits);
        // For an unfinished run the wait has to last at least 200 ms; for the other two rows it
        // must stay below that.
        QCOMPARE(clock.elapsed() >= 200, waits);
        // Where quitting didn't wait, the call is still in the queue and gets its turn here, which
        // shows that it was put off and not lost.
        QTRY_VERIFY(queuedRan);
    }

    void screenChangeRefitsTheHeight()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        QScreen *screen = QGuiApplication::primaryScreen();
        LogCapture log;

        // Without a screen there is nothing to fit to; the empty log shows that the call ended
        // before doing anything.
        probe.onScreenChanged(nullptr);
        QVERIFY(log.lines().isEmpty());

        // Makes the window 120 pixels too high, so that the fit has something to correct. Without
        // this the height would be right even if nothing happened.
        window->resize(window->width(), contentHeight(*window) + 120);
        probe.onScreenChanged(screen);
        QVERIFY(log.contains(QStringLiteral("Screen changed to DPI: %1").arg(screen->logicalDotsPerInch())));
        // The fit comes later, from the event loop, so the test waits for its log line before
        // comparing the height.
        QTRY_VERIFY(log.contains("Adjusting window size after screen change"));
        QCOMPARE(window->height(), contentHeight(*window));

        // Switching back and forth between screens does not stack handlers.
        probe.onScreenChanged(screen);
        log.clear();
        window->resize(window->width(), contentHeight(*window) + 80);
        // Emitted by hand, so the real resolution stays the same and the 144 in the log can only
        // come from the signal. A handler connected twice would write that line twice.
        emit screen->logicalDotsPerInchChanged(144);
        QCOMPARE(log.count("DPI changed to: 144"), 1);
        QTRY_VERIFY(log.contains("Adjusting window size after screen change"));
        QCOMPARE(window->height(), contentHeight(*window));
    }

    void minimizeButtonMinimizes()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        probe.minimizeButton()->click();
        // The window system may confirm the new state with a delay, hence the wait.
        QTRY_VERIFY(window->isMinimized());
    }
};

ZORV_UI_TEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
