// Shows the options page in each of its states on a real display and saves a
// screenshot of each: ui_screenshots <output folder>. Run it through
// take_screenshots.sh, which starts Xvfb.

#include "display_scaling.h"
#include "icon_text_button.h"
#include "main_window_probe.h"
#include "ui_test_support.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

namespace {

bool settle(MainWindow &window)
{
    MainWindowProbe probe{window};
    QTest::qWait(50); // the animated fit starts 10 ms after a change
    return QTest::qWaitFor([&] { return probe.geometryAnimation()->state() == QAbstractAnimation::Stopped; }, 2000);
}

bool shoot(MainWindow &window, const QString &folder, const QString &name)
{
    if (!settle(window))
        return false;
    QTest::qWait(200); // let the X server draw the last frame
    const QRect area = window.frameGeometry().adjusted(-12, -12, 12, 12);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    const bool saved = shot.save(path);
    qInfo().noquote() << (saved ? "saved" : "FAILED to save") << path;
    return saved;
}

void leaveField(MainWindow &window, QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(20, window.height() - 10));
}

} // namespace

int main(int argc, char *argv[])
{
    TestSandbox sandbox;
    // The real all-users folder: an ordinary user cannot create it, which
    // gives the warning shot. Nothing is written there.
    qputenv("ZORV_PROGRAM_FILES", "/opt");
    runAsOrdinaryUser(sandbox);
    DisplayScaling::enable();
    QApplication app(argc, argv);
    if (argc < 2) {
        qCritical() << "usage: ui_screenshots <output folder>";
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = true;

    {
        MainWindow window;
        MainWindowProbe probe{window};
        window.move(40, 40);
        window.show();
        window.activateWindow();
        // Focus, and so the check that runs when a path field loses it,
        // needs the active window.
        ok &= QTest::qWaitForWindowActive(&window);
        ok &= shoot(window, out, QStringLiteral("options_start"));

        probe.agreementCheckBox()->click();
        ok &= shoot(window, out, QStringLiteral("options_agreed"));

        probe.customToggleButton()->click();
        ok &= shoot(window, out, QStringLiteral("options_custom"));

        // An ordinary user cannot create the all-users folder.
        QTest::mouseClick(probe.allUsersButton(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        ok &= shoot(window, out, QStringLiteral("options_all_users_warning"));

        QTest::mouseClick(probe.currentUserButton(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        leaveField(window, probe.installPathEdit(), QStringLiteral("Apps/Zorv"));
        ok &= shoot(window, out, QStringLiteral("options_path_error"));
        window.close();
    }

    {
        // A re-installation: the launcher's settings name an existing workspace.
        const QString workspace = sandbox.home() + QStringLiteral("/Projects/Zorv WorkSpace");
        QDir().mkpath(workspace);
        writeLauncherWorkspace(workspace);

        MainWindow window;
        MainWindowProbe probe{window};
        window.move(40, 40);
        window.show();
        ok &= QTest::qWaitForWindowExposed(&window);
        probe.customToggleButton()->click();
        ok &= shoot(window, out, QStringLiteral("options_reinstall_locked_workspace"));
        window.close();
    }
    return ok ? 0 : 1;
}
