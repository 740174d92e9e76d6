// Runs the window against the loopback service and fake installers on a real
// display and saves a screenshot of every stage and error page, taken from
// the X server with `import -window root`: ui_stage_screenshots <folder>.
// Run it through take_screenshots.sh, which starts Xvfb.

#include "display_scaling.h"
#include "flow_fixture.h"
#include "icon_text_button.h"
#include "main_window_probe.h"
#include "ui_test_support.h"
#include "window_fixture.h"
#include "window_shooter.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>

#include <sys/stat.h>

namespace {

// Null when no window came up. Moving it to (40, 40) keeps the 12 pixel margin that WindowShooter
// adds on the screen: at a ratio of 1 the crop starts at 40 - 12 = 28.
std::unique_ptr<MainWindow> open(FlowFixture &flow)
{
    auto window = flow.openWindow();
    if (window)
        window->move(40, 40);
    return window;
}

// Turns the event loop until condition holds, so the window keeps working meanwhile; gives false
// once ms have passed.
bool waitFor(const std::function<bool()> &condition, int ms = 30000)
{
    return QTest::qWaitFor(condition, ms);
}

} // namespace

int main(int argc, char *argv[])
{
    TestSandbox sandbox;
    // The switch of user comes before QApplication, so whatever the application creates belongs to
    // the ordinary user.
    runAsOrdinaryUser(sandbox);
    DisplayScaling::enable();
    QApplication app(argc, argv);
    // Each block closes its window before the next one opens another, and by default Qt quits the
    // application when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    // Checked after QApplication has taken its own options out of argv: "-platform xcb" alone
    // leaves argc at 1 and ends here.
    if (argc < 2) {
        qCritical() << "usage: ui_stage_screenshots <output folder>";
        return 2;
    }
    WindowShooter shot(QString::fromLocal8Bit(argv[1]));
    FlowFixture flow;
    if (!flow.setUp()) {
        qCritical() << flow.error();
        return 1;
    }

    {
        // The fake installer reports 42 and then waits for this file, which holds the installation
        // page still until the shot is taken.
        const QString release = flow.releaseFile("render");
        flow.publishInstaller("ZorvRender",
                              {"progress 42", "wait " + release, "touch-install zorv_launcher.exe"});
        flow.slowDownloads(80);
        auto window = open(flow);
        if (!shot.expect(window != nullptr, "window with versions"))
            return 1;
        MainWindowProbe probe{*window};
        // Listens before the click, so the detection message cannot slip by unrecorded.
        LogCapture log;
        FlowFixture::clickInstall(*window);
        // The GUI thread stands still while the shot is taken, so the
        // hand-over waits for it.
        if (shot.expect(waitFor([&] { return log.contains("Detection completed successfully"); }),
                        "detection"))
            shot.shoot(*window, "stage_detection");
        // The stage alone would be reached too early: the shot also needs a measured speed and the
        // overall figure in the labels.
        if (shot.expect(waitFor([&] {
                            return probe.stage() == ProgressStage &&
                                   probe.speedLabel()->text().contains("/s") &&
                                   probe.progressDetailLabel()->text().contains("overall");
                        }),
                        "downloads"))
            shot.shoot(*window, "stage_downloading");
        if (shot.expect(
                waitFor([&] { return probe.progressDetailLabel()->text() == "Installing ZorvRender - 42%"; }),
                "installation"))
            shot.shoot(*window, "stage_installing");
        // Lets the waiting installer go on to its last step, touch-install, and so to the
        // completion page.
        FlowFixture::touch(release);
        if (shot.expect(waitFor([&] { return probe.stage() == CompletionStage; }), "completion"))
            shot.shoot(*window, "stage_complete");
        window->close();
    }

    {
        // Here and in the blocks below, faults and installers are set up after reset() and before
        // the window opens.
        flow.reset();
        ServerFault drop;
        drop.closeAfterBytes = 300000;
        // The fault lies on the installer file, not on the service path, so the version
        // information still arrives and only the download breaks off.
        flow.server.setFault(FlowFixture::filePath("ZorvRender"), drop);
        auto window = open(flow);
        MainWindowProbe probe{*window};
        FlowFixture::clickInstall(*window);
        // This failure is recognised by the title on the progress page, not by ErrorStage.
        if (shot.expect(waitFor([&] { return probe.progressTitleLabel()->text() == "Download Failed"; }),
                        "failed download"))
            shot.shoot(*window, "progress_download_failed");
        window->close();
    }

    {
        flow.reset();
        const QString release = flow.releaseFile("process");
        // A real process under the program's file name, kept alive by its release file while the
        // window looks for running programs.
        const QString program =
            FakeInstaller::create(flow.controlDir(), "zorv_render.exe", {"wait " + release});
        QProcess running;
        running.start(program, QStringList());
        // The process must exist before the click, or the check could find nothing running.
        running.waitForStarted();
        auto window = open(flow);
        MainWindowProbe probe{*window};
        FlowFixture::clickInstall(*window);
        if (shot.expect(waitFor([&] { return probe.stage() == ErrorStage; }), "running programs"))
            shot.shoot(*window, "error_running_programs");
        // Lets the program end by itself and waits for it, since a QProcess destroyed while its
        // program runs kills it.
        FlowFixture::touch(release);
        running.waitForFinished();
        window->close();
    }

    {
        flow.reset();
        ServerFault down;
        down.status = 503;
        flow.server.setFault(LoopbackServer::servicePath("ZorvRender"), down);
        // showWindow() waits only for an active window and its first height fit, so it works
        // without the version information that the 503 withholds.
        auto window = showWindow();
        window->move(40, 40);
        MainWindowProbe probe{*window};
        // Lets the request fail first, so the click meets a finished failure and not a request
        // under way.
        waitFor([&] { return probe.progressTitleLabel()->text() == "API Request Failed"; });
        FlowFixture::clickInstall(*window);
        if (shot.expect(waitFor([&] { return probe.stage() == ErrorStage; }), "version information"))
            shot.shoot(*window, "error_version_information");
        window->close();
    }

    {
        flow.reset();
        auto window = open(flow);
        MainWindowProbe probe{*window};
        // The first text selects how the folder is prepared and names the case when its error page
        // does not come; the second is the name of the shot.
        const std::pair<const char *, const char *> problems[] = {
            {"file", "error_path_is_a_file"},
            {"not writable", "error_path_not_writable"},
            {"cannot be created", "error_path_cannot_be_created"},
        };
        int n = 0;
        for (const auto &[problem, name] : problems) {
            // Gives apps-1, apps-2 and apps-3, so no case meets what an earlier one left on the
            // disk.
            const QString folder = sandbox.root() + QStringLiteral("/apps-%1").arg(++n);
            probe.installPathEdit()->setText(folder);
            // setText() does not emit editingFinished, so the handler is called directly, before
            // the resulting path is read.
            probe.onInstallPathChanged();
            const QString path = probe.currentUserInstallPath();
            if (QLatin1String(problem) == QLatin1String("file")) {
                FlowFixture::touch(path);
            } else {
                // The path has to be made before the chmod, because nothing can be created in a
                // 0555 folder afterwards. Root ignores these permission bits, so the cases rely on
                // runAsOrdinaryUser().
                if (QLatin1String(problem) == QLatin1String("not writable"))
                    QDir().mkpath(path);
                ::chmod(QFile::encodeName(folder).constData(), 0555);
            }
            FlowFixture::clickInstall(*window);
            if (shot.expect(waitFor([&] { return probe.stage() == ErrorStage; }), problem))
                shot.shoot(*window, name);
            ::chmod(QFile::encodeName(folder).constData(), 0755);
            // The three cases share one window. Each must leave the error page, or the next wait
            // would be met at once by the old ErrorStage.
            probe.errorOption(2)->click(); // Change Settings
        }
        window->close();
    }

    {
        flow.reset();
        auto window = showWindow();
        window->move(40, 40);
        // Emitted directly because a click would go through detection and downloads first, as in
        // the first block.
        emit window->startInstallation();
        shot.shoot(*window, "error_no_installation_files");
        window->close();
    }

    {
        flow.reset();
        flow.publishUnstartableInstaller("ZorvLauncher");
        auto window = open(flow);
        MainWindowProbe probe{*window};
        FlowFixture::clickInstall(*window);
        if (shot.expect(waitFor([&] { return probe.stage() == ErrorStage; }), "installer error"))
            shot.shoot(*window, "error_installer");
        window->close();
    }

    {
        flow.reset();
        // This installer starts but ends with code 3, unlike the one above that cannot be started;
        // the page's title tells that the run itself failed.
        flow.publishInstaller("ZorvRender", {"exit 3"});
        auto window = open(flow);
        MainWindowProbe probe{*window};
        FlowFixture::clickInstall(*window);
        if (shot.expect(waitFor([&] { return probe.errorTitleLabel()->text() == "Installation Failed"; }),
                        "failed installation"))
            shot.shoot(*window, "error_installation_failed");
        window->close();
    }

    // A failed expectation or grab clears shot.ok but does not stop the later blocks, so one run
    // still gives the remaining shots.
    return shot.ok ? 0 : 1;
}
