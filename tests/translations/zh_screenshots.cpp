// Runs the window in Chinese against the loopback service and fake
// installers on a real display, checks that every page it shows fits
// (layout_check.h) and saves a screenshot of each: zh_screenshots <folder>.
// Run it through take_zh_screenshots.sh, which starts Xvfb with a Chinese
// locale.

#include "flow_fixture.h"
#include "layout_check.h"
#include "main_window_probe.h"
#include "system_utils.h"
#include "ui_test_support.h"
#include "window_fixture.h"
#include "window_shooter.h"

#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QTranslator>

#include <sys/stat.h>

namespace {

// Uses the window's own translation context, so that the waits below compare a label with the text
// the window shows. A source string without an entry comes back unchanged in English.
QString zh(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// Events keep running during the wait, so the window's timers and transfers go on. Returns as soon
// as condition holds, and false once ms have passed.
bool waitFor(const std::function<bool()> &condition, int ms = 30000)
{
    return QTest::qWaitFor(condition, ms);
}

std::unique_ptr<MainWindow> open(FlowFixture &flow)
{
    auto window = flow.openWindow();
    if (window)
        window->move(40, 40);
    return window;
}

} // namespace

// Exits with 2 for a wrong call (no folder, no Chinese locale), and with 1 for a missing font or
// catalogue, a failed fixture or a failed expectation. A missed wait skips its own screenshot, and
// the run goes on.
int main(int argc, char *argv[])
{
    // The start-up rule: the catalogue only on a Chinese system. Read before
    // the sandbox sets its own locale.
    const bool chinese = SystemUtils::systemLanguage() == QLatin1String("zh-cn");
    TestSandbox sandbox;
    runAsOrdinaryUser(sandbox);
    QApplication app(argc, argv);
    // Each run below closes its window, which would otherwise ask the application to quit with
    // further runs still to come.
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        qCritical() << "usage: zh_screenshots <output folder>";
        return 2;
    }
    if (!chinese) {
        qCritical() << "run with a Chinese locale, for example LANG=zh_CN.UTF-8";
        return 2;
    }
    if (QFontDatabase().families(QFontDatabase::SimplifiedChinese).isEmpty()) {
        qCritical() << "no font with Chinese characters: install fonts-noto-cjk (scripts/setup-deps.sh)";
        return 1;
    }
    QTranslator translator;
    if (!translator.load(QStringLiteral(":/translations/translations/DeployTool_zh-CN.qm"))) {
        qCritical() << "the catalogue is not in the resources";
        return 1;
    }
    // Must happen before the first window is built, so that its texts are looked up in Chinese.
    QCoreApplication::installTranslator(&translator);

    WindowShooter shot(QString::fromLocal8Bit(argv[1]), layoutProblems);
    FlowFixture flow;
    if (!flow.setUp()) {
        qCritical() << flow.error();
        return 1;
    }

    {
        // The script reports 42 percent and then blocks until this file exists, which holds the
        // window on one known text for the screenshot.
        const QString release = flow.releaseFile("render");
        flow.publishInstaller("ZorvRender",
                              {"progress 42", "wait " + release, "touch-install zorv_launcher.exe"});
        // With 80 ms between pieces of 64 KiB, a file of 1 MiB (16 pieces) takes over a second,
        // long enough to catch the downloading page.
        flow.slowDownloads(80);
        auto window = open(flow);
        if (!shot.expect(window != nullptr, "window with versions"))
            return 1;
        MainWindowProbe probe{*window};
        shot.shoot(*window, "options_start");
        probe.customToggleButton()->click();
        probe.agreementCheckBox()->click();
        shot.shoot(*window, "options_custom");

        LogCapture log;
        FlowFixture::clickInstall(*window);
        // The click itself opens the detection page. This line is logged when the pass is over and
        // the page has not yet given way to the downloads.
        if (shot.expect(waitFor([&] { return log.contains("Detection completed successfully"); }),
                        "detection"))
            shot.shoot(*window, "stage_detection");
        // The stage alone is not enough: speed and progress must have arrived too, or the
        // screenshot would show an empty page.
        if (shot.expect(waitFor([&] {
                            return probe.stage() == ProgressStage &&
                                   probe.speedLabel()->text().contains("/s") &&
                                   probe.progressTitleLabel()->text() == zh("Downloading") &&
                                   probe.progressBar()->value() > 0;
                        }),
                        "downloads"))
            shot.shoot(*window, "stage_downloading");
        // Both arguments are filled in at one go and the last % is literal, so the English form
        // reads "Installing ZorvRender - 42%".
        const QString installing =
            zh("Installing %1 - %2%").arg(QStringLiteral("ZorvRender"), QStringLiteral("42"));
        if (shot.expect(waitFor([&] { return probe.progressDetailLabel()->text() == installing; }),
                        "installation"))
            shot.shoot(*window, "stage_installing");
        FlowFixture::touch(release);
        if (shot.expect(waitFor([&] { return probe.stage() == CompletionStage; }), "completion"))
            shot.shoot(*window, "stage_complete");
        window->close();
    }

    {
        // Takes back the slow downloads, the blocking script and the launcher that the first run
        // installed.
        flow.reset();
        auto window = open(flow);
        MainWindowProbe probe{*window};
        const QString folder = sandbox.root() + QStringLiteral("/apps-locked");
        probe.installPathEdit()->setText(folder);
        probe.onInstallPathChanged();
        // The product folder has to exist before its parent is locked. Otherwise the window would
        // report a path that cannot be created instead of one that is not writable.
        QDir().mkpath(probe.currentUserInstallPath());
        ::chmod(QFile::encodeName(folder).constData(), 0555);
        FlowFixture::clickInstall(*window);
        if (shot.expect(waitFor([&] { return probe.stage() == ErrorStage; }), "install folder not writable"))
            shot.shoot(*window, "error_path_not_writable");
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        window->close();
    }

    {
        flow.reset();
        // The download succeeds as usual; the failure comes when the window tries to start the
        // file.
        flow.publishUnstartableInstaller("ZorvLauncher");
        auto window = open(flow);
        MainWindowProbe probe{*window};
        FlowFixture::clickInstall(*window);
        if (shot.expect(waitFor([&] { return probe.errorTitleLabel()->text() == zh("Installation Error"); }),
                        "installer error"))
            shot.shoot(*window, "error_installer");
        window->close();
    }

    {
        flow.reset();
        // This installer starts but ends with code 3, which leads to another error title than one
        // that cannot start.
        flow.publishInstaller("ZorvRender", {"exit 3"});
        auto window = open(flow);
        MainWindowProbe probe{*window};
        FlowFixture::clickInstall(*window);
        if (shot.expect(waitFor([&] { return probe.errorTitleLabel()->text() == zh("Installation Failed"); }),
                        "failed installation"))
            shot.shoot(*window, "error_installation_failed");
        window->close();
    }

    return shot.ok ? 0 : 1;
}
