#include "logger.h"
#include "modes.h"

#include <QApplication>
#include <QDebug>

int runWindowMode(QApplication &app, const QString &region, bool anotherInstance)
{
    Q_UNUSED(app)
    Q_UNUSED(region)
    Q_UNUSED(anotherInstance)

    Logger::init(QStringLiteral("deploy_tool"), QString());
    qDebug() << "Running in GUI mode";

    // Analytics, the second-instance box, the translator and the window join here.
    qCritical() << "The installer window is not available in this build.";
    return 1;
}
