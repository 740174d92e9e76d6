#include "analytics.h"
#include "interrupt_watch.h"
#include "logger.h"
#include "main_window.h"
#include "modes.h"
#include "network_proxy.h"
#include "page_styles.h"
#include "system_utils.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <QVariantMap>
#include <QWindow>

#include <functional>

#ifdef ZORV_BENCH_FIRST_SHOW
#include "first_show_probe.h"
#endif

namespace {

// The window waits for nothing but itself: the analytics client (with the
// network and TLS libraries it loads) starts only once the first screen is
// painted.
constexpr int kLatestStartAfterShowMs = 2000;

void startAnalytics(const QString &region)
{
    if (!Analytics::init(region, QCoreApplication::applicationVersion(), QStringLiteral("setup")))
        qWarning() << "Failed to initialize Analytics SDK";
}

QVariantMap openEventProperties()
{
    QVariantMap properties;
    properties.insert(QStringLiteral("install_status"),
                      SystemUtils::isFirstInstall() ? QStringLiteral("first") : QStringLiteral("reinstall"));
    return properties;
}

// Runs work once, right after the window's first expose has been handled (the
// expose paints the window before a queued call runs), or after
// kLatestStartAfterShowMs if the window system never exposes it.
class AfterFirstShow final : public QObject
{
public:
    AfterFirstShow(QWidget *window, std::function<void()> work)
        : QObject(window), m_work(std::move(work))
    {
        if (QWindow *handle = window->windowHandle())
            handle->installEventFilter(this);
        QTimer::singleShot(kLatestStartAfterShowMs, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { run(); });
        }
        return false;
    }

private:
    void run()
    {
        if (!m_work)
            return;
        const std::function<void()> work = std::move(m_work);
        m_work = nullptr;
        work();
    }

    std::function<void()> m_work;
};

} // namespace

void setApplicationIcon()
{
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/image/app_icon.ico")));
}

int runWindowMode(QApplication &app, const QString &region, bool anotherInstance)
{
    Logger::init(QStringLiteral("deploy_tool"), QString());
    qDebug() << "Running in GUI mode";
    NetworkProxy::logSettings();

    if (anotherInstance) {
        setApplicationIcon();
        startAnalytics(region);
        QVariantMap properties = openEventProperties();
        PageStyles::showMessage(nullptr, QMessageBox::Warning, QStringLiteral("Warning"),
                                QStringLiteral("Another instance of Zorv Deploy Tool is already running."),
                                QMessageBox::Ok);
        properties.insert(QStringLiteral("error"), QStringLiteral("running"));
        Analytics::track(QStringLiteral("A_setup_deploy_open"), properties);
        // Leaves the open event a second to reach its service.
        QTimer::singleShot(1000, Qt::PreciseTimer, [] {
            qInfo() << "Exiting due to another instance running";
            QCoreApplication::exit(1);
        });
        return app.exec();
    }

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
        // Reading an image, Qt asks every image-format plugin in the plugin
        // folders whether it reads the file before its own readers get it,
        // and so loads them all (the SVG one with Qt SVG) for the first PNG.
        // The first screen draws only the PNG images of the resources, which
        // Qt reads itself; the folders come back once the window is shown.
        // The style comes first: it may be a plugin of its own.
        const QStringList pluginPaths = QCoreApplication::libraryPaths();
        QApplication::style();
        QCoreApplication::setLibraryPaths({});
        // The analytics shut-down takes its place among the quit handlers
        // before the window's, as if analytics had started first: in the
        // Sensors regions the window's quit-time event is then not sent.
        Analytics::connectShutdown();
        // A signal quits, without the questions of closing: the window goes,
        // and with it an installation's engine, which lets its running
        // installer end and removes its staging folder. The watch outlives
        // the window, so that a second signal cannot cut that short.
        InterruptWatch interrupts;
        QObject::connect(&interrupts, &InterruptWatch::interrupted, &app, [] {
            qWarning() << "Interrupted: quitting";
            QCoreApplication::exit(1);
        });
        MainWindow window;
        window.show();
        QCoreApplication::setLibraryPaths(pluginPaths);
        new AfterFirstShow(&window, [region] {
            setApplicationIcon();
            startAnalytics(region);
            Analytics::track(QStringLiteral("A_setup_deploy_open"), openEventProperties());
        });
#ifdef ZORV_BENCH_FIRST_SHOW
        // After the watch above, so that its filter sees the expose first and
        // the process ends before the work that follows the show.
        FirstShowProbe::exitAfterFirstShowIfAsked(&window);
#endif
        exitCode = app.exec();
        qInfo() << "Zorv Deploy Tool exiting with code:" << exitCode;
    }
    return exitCode;
}
