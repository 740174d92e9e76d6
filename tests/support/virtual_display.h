#pragma once

#include <QProcess>
#include <QString>

// An X server of its own (Xvfb) for a test that must see and close a real
// window. Xvfb picks a free display and says which once it listens; display()
// is empty when Xvfb is missing or did not start. Stopped when it goes.
class VirtualDisplay final
{
public:
    explicit VirtualDisplay(const QString &screen = QStringLiteral("1280x800x24"));
    ~VirtualDisplay();
    Q_DISABLE_COPY_MOVE(VirtualDisplay)

    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};
