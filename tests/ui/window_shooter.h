#pragma once

#include "main_window.h"
#include "main_window_probe.h"

#include <QAbstractAnimation>
#include <QDebug>
#include <QProcess>
#include <QPropertyAnimation>
#include <QStringList>
#include <QtTest>

#include <functional>
#include <utility>

// Saves screenshots of the window for the screenshot drivers: waits for the
// window to stand still and be drawn, then grabs the screen around it from the
// X server with `import -window root`. Remembers whether everything went well.
class WindowShooter final
{
public:
    // Problems that a page shows (for example a layout check); each is logged
    // and fails the run.
    using PageCheck = std::function<QStringList(QWidget *)>;

    explicit WindowShooter(QString folder, PageCheck check = {})
        : m_folder(std::move(folder)), m_check(std::move(check))
    {
    }

    bool ok = true;

    void shoot(MainWindow &window, const QString &name)
    {
        MainWindowProbe probe{window};
        QTest::qWait(30); // an animated fit starts 10 ms after a change
        expect(QTest::qWaitFor(
                   [&] { return probe.geometryAnimation()->state() == QAbstractAnimation::Stopped; }, 2000),
               "the window's height fit");
        QTest::qWait(150); // let the X server draw the last frame
        if (m_check) {
            for (const QString &problem : m_check(&window)) {
                qCritical().noquote() << name << problem;
                ok = false;
            }
        }
        // The X server counts device pixels; the window, on a scaled display,
        // device-independent ones.
        const qreal ratio = window.devicePixelRatioF();
        const QRect frame = window.frameGeometry().adjusted(-12, -12, 12, 12);
        const QRect area(QPoint(qRound(frame.x() * ratio), qRound(frame.y() * ratio)), frame.size() * ratio);
        const QString path = m_folder + QLatin1Char('/') + name + QStringLiteral(".png");
        const QString crop =
            QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
        const int code =
            QProcess::execute(QStringLiteral("import"), {"-window", "root", "-crop", crop, "+repage", path});
        qInfo().noquote() << (code == 0 ? "saved" : "FAILED to save") << path;
        ok &= code == 0;
    }

    bool expect(bool condition, const char *what)
    {
        if (!condition) {
            qCritical() << "did not happen:" << what;
            ok = false;
        }
        return condition;
    }

private:
    QString m_folder;
    PageCheck m_check;
};
