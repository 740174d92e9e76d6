#pragma once

#include "main_window_probe.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <memory>

// Waits for the animated height fit that a change scheduled (it starts
// 10 ms later and logs its start) to run to its end.
inline bool fitted(MainWindow &window, LogCapture &log)
{
    MainWindowProbe probe{window};
    const bool started = QTest::qWaitFor([&] { return log.contains("Updating window size with animation"); }, 5000);
    log.clear();
    return started
        && QTest::qWaitFor([&] { return probe.geometryAnimation()->state() == QAbstractAnimation::Stopped; }, 5000);
}

// A shown, active window on a fresh options page whose first height fit is
// over.
inline std::unique_ptr<MainWindow> showWindow()
{
    LogCapture log;
    auto window = std::make_unique<MainWindow>();
    window->move(20, 20);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()) || !fitted(*window, log))
        return nullptr;
    return window;
}

// Lets every timer that the window started before now and that is due
// within ms run first: a timer started later with a longer interval fires
// after them.
inline void waitPast(int ms)
{
    QTimer later;
    later.setSingleShot(true);
    QSignalSpy fired(&later, &QTimer::timeout);
    later.start(ms);
    QVERIFY(fired.wait(ms + 5000));
}

// The texts of the error page's three option buttons, empty for a hidden one.
inline QStringList visibleOptions(const MainWindowProbe &probe)
{
    QStringList texts;
    for (int n = 1; n <= 3; ++n)
        texts << (probe.errorOption(n)->isHidden() ? QString() : probe.errorOption(n)->text());
    return texts;
}

inline int contentHeight(MainWindow &window)
{
    return qMax(window.sizeHint().height(), window.minimumSize().height());
}

// Sends a mouse event with explicit buttons and a global position, as the
// window system would deliver it.
inline void sendMouse(QWidget *target, QEvent::Type type, const QPoint &local, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    const QPoint global = target->mapToGlobal(local);
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The launcher's settings, which decide between a fresh and a repeated
// installation of the workspace.
void writeLauncherWorkspace(const QString &workspace);
void removeLauncherSettings();
