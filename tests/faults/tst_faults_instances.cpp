#include "test_sandbox.h"

#include <QTcpServer>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

QString toolPath()
{
    return TestSandbox::binaryDir() + "/bin/ZorvDeployTool";
}

// Keys of the System V objects in /proc/sysvipc/<table> ("shm" or "sem").
QList<qint64> sysvKeys(const QString &table)
{
    QFile file("/proc/sysvipc/" + table);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QList<qint64> keys;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> columns = lines.at(i).simplified().split(' ');
        bool ok = false;
        const qint64 key = columns.first().toLongLong(&ok);
        if (ok)
            keys << key;
    }
    return keys;
}

int countKeys(const QString &table, const QSet<qint64> &ours)
{
    int n = 0;
    for (qint64 key : sysvKeys(table))
        n += ours.contains(key) ? 1 : 0;
    return n;
}

// Qt names the System V objects of a QSharedMemory by files in the temporary
// folder, turned into keys with ftok(file, 'Q').
QStringList keyFiles(const QString &tmp)
{
    return QDir(tmp).entryList({"qipc_*"}, QDir::Files | QDir::System | QDir::Hidden);
}

QSet<qint64> keysOfKeyFiles(const QString &tmp)
{
    QSet<qint64> keys;
    for (const QString &name : keyFiles(tmp)) {
        const key_t key = ::ftok(QFile::encodeName(tmp + '/' + name).constData(), 'Q');
        if (key != -1)
            keys << qint64(key);
    }
    return keys;
}

bool waitForOutput(QProcess &process, const QByteArray &text, QByteArray *seen, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!seen->contains(text)) {
        if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        *seen += process.readAllStandardOutput();
    }
    return true;
}

} // namespace

// The single-instance key of the real executable: refused only while an
// instance lives, and a killed instance leaves nothing that grows.
class TestFaultsInstances : public QObject
{
    Q_OBJECT

private slots:
    void fiftyStartsAndKills()
    {
        QTemporaryDir tmp;
        // A port where nothing answers: no request leaves this machine.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp.path());
        env.insert("ZORV_SERVICE_URL", nowhere);
        env.insert("ZORV_GA4_ENDPOINT", nowhere + "/mp/collect");
        const QStringList windowMode{"--region=dev"};

        QSet<qint64> keys;
        for (int i = 0; i < 50; ++i) {
            QProcess tool;
            tool.setProcessEnvironment(env);
            tool.start(toolPath(), windowMode);
            QVERIFY(tool.waitForStarted());
            // Written only once the instance key is held.
            QByteArray out;
            const bool holding = waitForOutput(tool, "[INFO] System language:", &out);
            keys += keysOfKeyFiles(tmp.path());
            tool.kill();
            tool.waitForFinished();
            QVERIFY2(holding, qPrintable(QStringLiteral("start %1: %2").arg(i).arg(QString::fromUtf8(out))));
        }

        QVERIFY(!keys.isEmpty());
        // The last killed instance's segment and semaphore, no more.
        QVERIFY2(countKeys("shm", keys) <= 1, qPrintable(QString::number(countKeys("shm", keys))));
        QVERIFY2(countKeys("sem", keys) <= 1, qPrintable(QString::number(countKeys("sem", keys))));
        QVERIFY2(keyFiles(tmp.path()).size() <= 2, qPrintable(keyFiles(tmp.path()).join(' ')));

        // A live instance refuses a second one.
        QProcess live;
        live.setProcessEnvironment(env);
        live.start(toolPath(), windowMode);
        QByteArray out;
        QVERIFY(waitForOutput(live, "[INFO] System language:", &out));
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(toolPath(), {"--region=dev", "--version"});
        QVERIFY(second.waitForFinished(30000));
        const QString refusal = QString::fromUtf8(second.readAllStandardError());
        live.kill();
        live.waitForFinished();
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(refusal.endsWith("[ERROR] Another instance of Zorv Deploy Tool is already running.\n"),
                 qPrintable(refusal));

        // A start that ends normally takes the orphaned segment with it.
        keys += keysOfKeyFiles(tmp.path());
        QProcess clean;
        clean.setProcessEnvironment(env);
        clean.start(toolPath(), {"--version"});
        QVERIFY(clean.waitForFinished(30000));
        QVERIFY2(!clean.readAllStandardError().contains("Another instance"), "a dead instance still counted");
        QCOMPARE(countKeys("shm", keys), 0);
        QVERIFY(countKeys("sem", keys) <= 1);
    }

    // No key file yet, but a segment under the key that the new key file is
    // going to get (inode numbers are reused once a temporary folder is gone;
    // a preloaded ftok() makes that certain here). Left by a killed instance,
    // the segment is removed and the start goes on; held by a live process,
    // it refuses the start.
    void segmentUnderTheNewKeyFilesKey_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("orphan of a killed instance") << false;
        QTest::newRow("held by a live process") << true;
    }

    void segmentUnderTheNewKeyFilesKey()
    {
        QFETCH(bool, held);
        key_t key = -1;
        int id = -1;
        for (int i = 0; i < 256 && id == -1; ++i) {
            key = key_t(0x5a000000 | ((::getpid() * 256 + i) & 0xffffff));
            id = ::shmget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
        }
        QVERIFY2(id != -1, strerror(errno));
        void *attached = held ? ::shmat(id, nullptr, SHM_RDONLY) : nullptr;
        const auto cleanUp = qScopeGuard([&] {
            if (attached && attached != reinterpret_cast<void *>(-1))
                ::shmdt(attached);
            ::shmctl(id, IPC_RMID, nullptr);
        });
        QVERIFY(attached != reinterpret_cast<void *>(-1));

        QTemporaryDir tmp;
        QVERIFY(keyFiles(tmp.path()).isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp.path());
        env.insert("LD_PRELOAD", ZORV_FTOK_SHIM);
        env.insert("ZORV_TEST_FTOK_KEY", QString::number(key));
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(toolPath(), {"--version"});
        QVERIFY(tool.waitForFinished(30000));
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());

        QCOMPARE(err.contains("Another instance of Zorv Deploy Tool is already running."), held);
        QCOMPARE(out.contains("Zorv DeployTool CLI version"), !held);
        struct shmid_ds info;
        QCOMPARE(::shmctl(id, IPC_STAT, &info) == 0, held);
    }
};

ZORV_TEST_GUILESS_MAIN(TestFaultsInstances)
#include "tst_faults_instances.moc"
