/*
 * Gives window tests an unprivileged process, a record of Qt's messages, automatic answers to
 * modal dialogs and control of the launcher's settings file. All log captures share one list, one
 * lock and one saved message handler: the first capture installs the hook and the last one takes
 * it out. ModalAnswer works from a timer, because a dialog's exec() blocks its caller but still
 * delivers timer events. It uses darkLookProblem() to judge the first message box before answering
 * it. The switch of user cannot be undone within the process.
 */
#include "ui_test_support.h"
#include "window_fixture.h"

#include <QDirIterator>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards the list and the lines of each capture, as Qt messages may come from any thread. It is
// not recursive, so code that holds it must not log through Qt.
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
    // Called after the lock is released, so a previous handler that logs or reads a capture does
    // not deadlock. The messages still reach their usual output.
    if (g_previousHandler)
        g_previousHandler(type, context, msg);
}

} // namespace

void runAsOrdinaryUser(TestSandbox &sandbox)
{
    if (geteuid() != 0)
        return;
    // What the window tests read from the checkout after the drop: the fake
    // installer, the signing script and the Chinese catalogue. The copies go
    // to the ordinary user with the rest of the sandbox.
    if (!sandbox.keepPrivateCopies({QStringLiteral("tests/deploy/fake_installer")},
                                   {QStringLiteral("scripts/sign-installer.sh"),
                                    QStringLiteral("resources/translations/DeployTool_zh-CN.ts")}))
        qFatal("cannot copy the test files into the sandbox");
    // Used when the system has no user called nobody.
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd *nobody = getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    const QString sandboxRoot = sandbox.root();
    const QByteArray root = QFile::encodeName(sandboxRoot);
    if (::chown(root.constData(), uid, gid) != 0)
        qFatal("cannot hand the sandbox to the ordinary user");
    // lchown() changes a symbolic link itself and not its target, so nothing outside the sandbox
    // changes owner.
    QDirIterator it(sandboxRoot, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (::lchown(QFile::encodeName(it.next()).constData(), uid, gid) != 0)
            qFatal("cannot hand the sandbox to the ordinary user");
    }
    // The working folder that CTest gives lies in the build tree.
    if (::chdir(root.constData()) != 0)
        qFatal("cannot enter the sandbox");
    // The order matters: once the user id is dropped, the process may no longer change its groups.
    // Setting the real, effective and saved ids together leaves no way back to root.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        qFatal("cannot drop to an ordinary user");
    // access() tests with the real ids, now the ordinary user's. It fails when a folder above the
    // sandbox is closed to that user, which the chown cannot cure.
    if (::access(root.constData(), R_OK | W_OK | X_OK) != 0)
        qFatal("the ordinary user cannot reach the sandbox %s: its temporary folder must be open to all users",
               root.constData());
}

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_logMutex);
    // Only the first capture installs the hook. A second one would get captureHandler back as the
    // previous handler, which would then call itself without end.
    if (g_captures.isEmpty())
        g_previousHandler = qInstallMessageHandler(captureHandler);
    g_captures.append(this);
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&g_logMutex);
    g_captures.removeOne(this);
    // Captures may end in any order; the hook stays until the list is empty.
    if (g_captures.isEmpty()) {
        qInstallMessageHandler(g_previousHandler);
        g_previousHandler = nullptr;
    }
}

// Takes no lock, since captureHandler() already holds it and locking twice would deadlock.
void LogCapture::append(const QString &line)
{
    m_lines.append(line);
}

QStringList LogCapture::lines() const
{
    // The copy is made before the lock is released, so the caller can read it while other threads
    // log.
    QMutexLocker lock(&g_logMutex);
    return m_lines;
}

bool LogCapture::contains(const QString &text) const
{
    // Must not lock here, because count() does.
    return count(text) > 0;
}

int LogCapture::count(const QString &text) const
{
    QMutexLocker lock(&g_logMutex);
    // Counts messages equal to text as a whole: "Installing" does not match "Installing done".
    return int(m_lines.count(text));
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_logMutex);
    m_lines.clear();
}

ModalAnswer::ModalAnswer(Answer answer)
    : ModalAnswer(QList<Answer>{std::move(answer)})
{
}

ModalAnswer::ModalAnswer(QList<Answer> answers)
    : m_answers(std::move(answers))
{
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswer::poll);
    m_timer.start(10);
}

// Deals with each dialog once: m_current remembers the one answered while it stays open. As a
// QPointer it turns null when that dialog is deleted, so a new dialog at the same address still
// counts as new.
void ModalAnswer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    // An answer that waits turns the event loop, and this timer with it.
    if (!modal || m_answering || modal == m_current)
        return;
    if (m_answers.isEmpty()) {
        ++unexpected;
        // reject() ends the dialog even where a message box without an escape button would ignore
        // close().
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    m_current = modal;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        // Read before the answer runs, as the answer may close the box.
        if (!seen) {
            title = box->windowTitle();
            text = box->text();
            lookProblem = darkLookProblem(box);
            dark = lookProblem.isEmpty();
        }
        titles << box->windowTitle();
    }
    seen = true;
    const Answer answer = m_answers.takeFirst();
    // Polls do nothing until the answer returns, so a dialog opened from within an answer has to
    // wait for its own.
    m_answering = true;
    answer(modal);
    m_answering = false;
}

// Returns the first problem found, in the order background, text, buttons. Lightness runs from 0
// to 255: #202020 has 32 and passes as dark, while text needs at least 192.
QString darkLookProblem(QMessageBox *box)
{
    const auto dark = [](const QColor &c) { return c.lightness() < 80; };
    const QImage image = box->grab().toImage();
    const QColor corner = image.pixelColor(2, 2);
    if (!dark(corner))
        return QStringLiteral("background %1").arg(corner.name());
    // The object name that Qt itself gives to the text label of a message box.
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return QStringLiteral("no text label");
    // Taken from the palette, because a single pixel could miss the letters.
    const QColor text = label->palette().color(label->foregroundRole());
    if (text.lightness() < 192)
        return QStringLiteral("text %1").arg(text.name());
    for (QAbstractButton *button : box->buttons()) {
        auto *push = qobject_cast<QPushButton *>(button);
        if (push && push->isDefault())
            continue;
        // Near the left edge at half height, clear of a centred caption: (4, 15) for a button 30
        // high.
        const QColor face = button->grab().toImage().pixelColor(4, button->height() / 2);
        if (!dark(face))
            return QStringLiteral("button \"%1\" %2").arg(button->text(), face.name());
    }
    return {};
}

namespace {

QString launcherSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ZorvLauncher/usr/usr.ini");
}

} // namespace

void writeLauncherWorkspace(const QString &workspace)
{
    // Stored as key Dir in section libPath. sync() writes the file at once, so a window opened
    // next finds it.
    QSettings settings(launcherSettingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("libPath/Dir"), workspace);
    settings.sync();
}

void removeLauncherSettings()
{
    // A file that is not there is no error; remove() then just returns false.
    QFile::remove(launcherSettingsFile());
}
