#include "ui_test_support.h"
#include "window_fixture.h"

#include <QDirIterator>
#include <QDialog>
#include <QFileDialog>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex g_logMutex;
QList<LogCapture *> g_captures;
QtMessageHandler g_previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    {
        QMutexLocker lock(&g_logMutex);
        for (LogCapture *capture : qAsConst(g_captures))
            capture->append(msg);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, msg);
}

} // namespace

void runAsOrdinaryUser(const QString &sandboxRoot)
{
    if (geteuid() != 0)
        return;
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd *nobody = getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    const QByteArray root = QFile::encodeName(sandboxRoot);
    if (::chown(root.constData(), uid, gid) != 0)
        qFatal("cannot hand the sandbox to the ordinary user");
    QDirIterator it(sandboxRoot, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (::lchown(QFile::encodeName(it.next()).constData(), uid, gid) != 0)
            qFatal("cannot hand the sandbox to the ordinary user");
    }
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        qFatal("cannot drop to an ordinary user");
}

void keepServicesLocal()
{
    // Port 1 is privileged and served by nothing on a test machine.
    const QByteArray closed = "http://127.0.0.1:1";
    const std::pair<const char *, QByteArray> settings[] = {
        {"ZORV_SERVICE_URL", closed},
        {"ZORV_GA4_ENDPOINT", closed + "/mp/collect"},
        {"ZORV_SENSORS_URL_PRODUCTION", closed + "/sa?project=production"},
        {"ZORV_SENSORS_URL_TEST", closed + "/sa?project=default"},
    };
    for (const auto &[name, value] : settings) {
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, value);
    }
}

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_logMutex);
    if (g_captures.isEmpty())
        g_previousHandler = qInstallMessageHandler(captureHandler);
    g_captures.append(this);
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&g_logMutex);
    g_captures.removeOne(this);
    if (g_captures.isEmpty()) {
        qInstallMessageHandler(g_previousHandler);
        g_previousHandler = nullptr;
    }
}

void LogCapture::append(const QString &line)
{
    m_lines.append(line);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_logMutex);
    return m_lines;
}

bool LogCapture::contains(const QString &text) const
{
    return count(text) > 0;
}

int LogCapture::count(const QString &text) const
{
    QMutexLocker lock(&g_logMutex);
    return int(m_lines.count(text));
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_logMutex);
    m_lines.clear();
}

ModalAnswer::ModalAnswer(std::function<void(QWidget *)> answer)
    : m_answer(std::move(answer))
{
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswer::poll);
    m_timer.start(10);
}

void ModalAnswer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    if (seen) {
        ++unexpected;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    seen = true;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        title = box->windowTitle();
        text = box->text();
    }
    m_answer(modal);
}

namespace {

QString launcherSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ZorvLauncher/usr/usr.ini");
}

} // namespace

void writeLauncherWorkspace(const QString &workspace)
{
    QSettings settings(launcherSettingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("libPath/Dir"), workspace);
    settings.sync();
}

void removeLauncherSettings()
{
    QFile::remove(launcherSettingsFile());
}
