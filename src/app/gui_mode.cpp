#include "analytics.h"
#include "logger.h"
#include "main_window.h"
#include "modes.h"
#include "network_proxy.h"
#include "system_utils.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <QVariantMap>

int runWindowMode(QApplication &app, const QString &region, bool anotherInstance)
{
    Logger::init(QStringLiteral("deploy_tool"), QString());
    qDebug() << "Running in GUI mode";
    NetworkProxy::logSettings();

    if (!Analytics::init(region, QCoreApplication::applicationVersion(), QStringLiteral("setup")))
        qWarning() << "Failed to initialize Analytics SDK";

    QVariantMap properties;
    properties.insert(QStringLiteral("install_status"),
                      SystemUtils::isFirstInstall() ? QStringLiteral("first") : QStringLiteral("reinstall"));

    if (anotherInstance) {
        QMessageBox::warning(nullptr, QStringLiteral("Warning"),
                             QStringLiteral("Another instance of Zorv Deploy Tool is already running."),
                             QMessageBox::Ok, QMessageBox::NoButton);
        properties.insert(QStringLiteral("error"), QStringLiteral("running"));
        Analytics::track(QStringLiteral("A_setup_deploy_open"), properties);
        // Leaves the open event a second to reach its service.
        QTimer::singleShot(1000, Qt::PreciseTimer, [] {
            qInfo() << "Exiting due to another instance running";
            QCoreApplication::exit(1);
        });
        return app.exec();
    }

    Analytics::track(QStringLiteral("A_setup_deploy_open"), properties);

    QTranslator translator;
    const QString language = SystemUtils::systemLanguage();
    qInfo() << "System language:" << language;
    if (language == QLatin1String("zh-cn") || language == QLatin1String("zh-CN") || language == QLatin1String("zh_CN")) {
        if (translator.load(QStringLiteral(":/translations/translations/DeployTool_zh-CN.qm"))) {
            QCoreApplication::installTranslator(&translator);
            qInfo() << "Loaded Chinese translation";
        } else {
            qWarning() << "Failed to load Chinese translation from embedded resources";
        }
    }

    int exitCode = 0;
    {
        MainWindow window;
        window.show();
        exitCode = app.exec();
        qInfo() << "Zorv Deploy Tool exiting with code:" << exitCode;
    }
    return exitCode;
}
