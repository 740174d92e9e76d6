#include "test_sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtGlobal>

#include <cstdlib>
#include <utility>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {
TestSandbox *g_instance = nullptr;

void setEnv(const char *name, const QString &value)
{
    qputenv(name, QFile::encodeName(value));
}
} // namespace

TestSandbox::TestSandbox()
    : m_dir(QDir::tempPath() + QStringLiteral("/zorv-test-XXXXXX"))
{
    if (!m_dir.isValid())
        qFatal("TestSandbox: cannot create a temporary folder");

    const QString base = m_dir.path();
    const QStringList folders = {QStringLiteral("home"), QStringLiteral("tmp"), QStringLiteral("home/.config"),
                                 QStringLiteral("home/.local/share"), QStringLiteral("home/.cache"),
                                 QStringLiteral("runtime"), QStringLiteral("registry/user"),
                                 QStringLiteral("registry/machine"), QStringLiteral("programfiles")};
    for (const QString &f : folders)
        QDir().mkpath(base + QLatin1Char('/') + f);
    QFile::setPermissions(base + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                 QFileDevice::ExeOwner);

    setEnv("HOME", base + QStringLiteral("/home"));
    setEnv("TMPDIR", base + QStringLiteral("/tmp"));
    setEnv("XDG_CONFIG_HOME", base + QStringLiteral("/home/.config"));
    setEnv("XDG_DATA_HOME", base + QStringLiteral("/home/.local/share"));
    setEnv("XDG_CACHE_HOME", base + QStringLiteral("/home/.cache"));
    setEnv("XDG_RUNTIME_DIR", base + QStringLiteral("/runtime"));
    setEnv("ZORV_REGISTRY_USER_ROOT", base + QStringLiteral("/registry/user"));
    setEnv("ZORV_REGISTRY_MACHINE_ROOT", base + QStringLiteral("/registry/machine"));
    setEnv("ZORV_PROGRAM_FILES", base + QStringLiteral("/programfiles"));
    setEnv("ZORV_FIXED_DRIVES", base);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every server a test talks to is on loopback: no proxy of the machine
    // (libcurl reads these variables) may stand in between.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        qunsetenv(name);
    // The services of the build lie on a closed port of 127.0.0.1 unless a
    // test points them at a server of its own, so that nothing a test starts
    // (a window asks for versions 1000 ms after it is built; window mode
    // sends usage events) leaves the machine, and every query fails at once.
    // A value given by whoever started the test (a test starting a helper
    // that makes its own sandbox) stays.
    const QString closed = QStringLiteral("http://127.0.0.1:1");
    const std::pair<const char *, QString> services[] = {
        {"ZORV_SERVICE_URL", closed},
        {"ZORV_GA4_ENDPOINT", closed + QStringLiteral("/mp/collect")},
        {"ZORV_SENSORS_URL_PRODUCTION", closed + QStringLiteral("/sa?project=production")},
        {"ZORV_SENSORS_URL_TEST", closed + QStringLiteral("/sa?project=default")},
    };
    for (const auto &[name, value] : services) {
        if (qEnvironmentVariableIsEmpty(name))
            setEnv(name, value);
    }
    // Tests decide the language themselves.
    setEnv("LANG", QStringLiteral("C.UTF-8"));
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");

    g_instance = this;
}

TestSandbox::~TestSandbox()
{
    removeOrphanedSharedMemory(root());
    if (g_instance == this)
        g_instance = nullptr;
}

QString TestSandbox::home() const
{
    return m_dir.path() + QStringLiteral("/home");
}

QString TestSandbox::tmp() const
{
    return m_dir.path() + QStringLiteral("/tmp");
}

TestSandbox *TestSandbox::instance()
{
    return g_instance;
}

QString TestSandbox::binaryDir()
{
    return qEnvironmentVariable("ZORV_TEST_BINARY_DIR", QStringLiteral(ZORV_BUILD_DIR));
}

QString TestSandbox::sourceDir()
{
    return qEnvironmentVariable("ZORV_TEST_SOURCE_DIR", QStringLiteral(ZORV_SOURCE_DIR));
}

namespace {

bool copyTree(const QString &from, const QString &to, const QStringList &files)
{
    for (const QString &file : files) {
        const QString target = to + QLatin1Char('/') + file;
        QFile::remove(target);
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(from + QLatin1Char('/') + file, target))
            return false;
    }
    return true;
}

} // namespace

bool TestSandbox::keepPrivateCopies(const QStringList &buildFiles, const QStringList &sourceFiles)
{
    const QString build = root() + QStringLiteral("/build");
    const QString source = root() + QStringLiteral("/source");
    if (!copyTree(binaryDir(), build, buildFiles) || !copyTree(sourceDir(), source, sourceFiles))
        return false;
    setEnv("ZORV_TEST_BINARY_DIR", build);
    setEnv("ZORV_TEST_SOURCE_DIR", source);
    return true;
}

int TestSandbox::removeOrphanedSharedMemory(const QString &folder)
{
    int removed = 0;
    QDirIterator files(folder, {QStringLiteral("qipc_sharedmemory_*")}, QDir::Files | QDir::System | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const key_t key = ::ftok(QFile::encodeName(files.next()).constData(), 'Q');
        const int id = key == key_t(-1) ? -1 : ::shmget(key, 0, 0);
        struct shmid_ds info;
        if (id != -1 && ::shmctl(id, IPC_STAT, &info) == 0 && info.shm_nattch == 0 &&
            info.shm_perm.uid == ::getuid() && ::shmctl(id, IPC_RMID, nullptr) == 0)
            ++removed;
    }
    return removed;
}
