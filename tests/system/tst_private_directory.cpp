/*
 * Prepares download folders that are missing, open to others, linked, replaced by a file or owned
 * by another user, and checks which of them PrivateDirectory takes over. The tests call prepare()
 * and then read the result from disk through modeOf(), so the permission bits are not judged by
 * the code under test. A refusal has to show in three ways: prepare() returns false, isOwn()
 * agrees, and what was there keeps its mode where that is checked.
 */
#include "private_directory.h"
#include "test_sandbox.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat looks at a link itself and not at its target. The mask keeps the permission, set-id and
// sticky bits, so a private folder gives 0700. A failed call gives mode_t(-1), which no masked
// value can equal.
mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

} // namespace

// The download folder lies in a temporary directory that other users may
// write to; these are the ways they could have prepared it.
class TestPrivateDirectory : public QObject
{
    Q_OBJECT

private slots:
    void createdForTheUserAlone()
    {
        QTemporaryDir shared;
        // Two parents are absent as well, so prepare() has to build the whole chain before it can
        // close the last folder.
        const QString path = shared.path() + "/missing/parent/ZorvDeployPackage";
        QString reason;
        QVERIFY2(PrivateDirectory::prepare(path, &reason), qPrintable(reason));
        QCOMPARE(modeOf(path), mode_t(0700));
        QVERIFY(PrivateDirectory::isOwn(path));
    }

    void anOpenFolderOfOurOwnIsClosed()
    {
        QTemporaryDir shared;
        const QString path = shared.path() + "/ZorvDeployPackage";
        QVERIFY(QDir().mkdir(path));
        // Unlike mkdir, chmod ignores the umask, so the folder really starts at 0777.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
        QVERIFY(PrivateDirectory::prepare(path));
        QCOMPARE(modeOf(path), mode_t(0700));
    }

    void aLinkIsRefusedAndLeftAlone()
    {
        QTemporaryDir shared;
        const QString elsewhere = shared.path() + "/elsewhere";
        QVERIFY(QDir().mkdir(elsewhere));
        // A mode other than 0700 on the target would reveal a prepare() that followed the link and
        // closed the folder behind it.
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0755) == 0);
        const QString path = shared.path() + "/ZorvDeployPackage";
        QVERIFY(QFile::link(elsewhere, path));

        QString reason;
        QVERIFY(!PrivateDirectory::prepare(path, &reason));
        QCOMPARE(reason, QStringLiteral("it is a link or not a folder"));
        QVERIFY(!PrivateDirectory::isOwn(path));
        QCOMPARE(modeOf(elsewhere), mode_t(0755));
        QVERIFY(QFileInfo(path).isSymLink());
    }

    void aFileIsRefused()
    {
        QTemporaryDir shared;
        const QString path = shared.path() + "/ZorvDeployPackage";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!PrivateDirectory::prepare(path));
        QVERIFY(!PrivateDirectory::isOwn(path));
    }

    void someoneElsesFolderIsRefused()
    {
        QString path;
        QTemporaryDir shared;
        // Giving a folder away takes root rights. A plain user therefore needs one that already
        // belongs to someone else.
        if (::geteuid() == 0) {
            path = shared.path() + "/ZorvDeployPackage";
            QVERIFY(QDir().mkdir(path));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        } else {
            // Refused before anything is changed, so the real root folder is
            // safe to ask about.
            path = QStringLiteral("/");
        }
        const mode_t before = modeOf(path);
        QString reason;
        QVERIFY(!PrivateDirectory::prepare(path, &reason));
        QCOMPARE(reason, QStringLiteral("it belongs to another user"));
        QVERIFY(!PrivateDirectory::isOwn(path));
        QCOMPARE(modeOf(path), before);
    }
};

ZORV_TEST_GUILESS_MAIN(TestPrivateDirectory)
#include "tst_private_directory.moc"
