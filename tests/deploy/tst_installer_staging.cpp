/*
 * Checks how InstallerStaging picks a place for its private folder, copies installers into it and
 * removes it again. Each test hands it a list of candidate places with a flag and looks at the
 * folder taken, the reasons for places passed over and the file modes on disk. Inner scopes matter
 * here, since the clean-up is tested by letting the staging object go out of scope. The tests
 * share one temporary folder, so they use different names below it.
 */
#include "installer_staging.h"
#include "test_mount.h"
#include "test_sandbox.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns path when the bytes and the permissions were both set, otherwise an empty string, which
// the callers check.
QString writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    return file.setPermissions(permissions) ? path : QString();
}

// Uses lstat, so a link is reported as itself and not as its target. The mask keeps the set-id and
// sticky bits, so a comparison with 0700 also rules those out. A path that cannot be examined
// gives 0.
mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Gives an empty list for a missing folder too, so this shows that nothing is left, not that dir
// exists.
QStringList stagingFoldersIn(const QString &dir)
{
    return QDir(dir).entryList({"ZorvStaging-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Corresponds to mode 0700, the mode expected of the copy further down.
const QFileDevice::Permissions kRunnable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

} // namespace

class TestInstallerStaging : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir{TestSandbox::instance()->root() + "/staging-XXXXXX"};

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void copiesAreCheckedAndGoWithTheFolder()
    {
        const QString a = m_dir.path() + "/a";
        const QString b = m_dir.path() + "/b";
        // Two folders, because both originals are named setup.exe and their copies must not
        // overwrite one another.
        QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
        const QString first = writeFile(a + "/setup.exe", "first", kRunnable);
        const QString second = writeFile(b + "/setup.exe", "second", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        const QString parent = m_dir.path() + "/parent";
        QVERIFY(QDir().mkpath(parent));

        QString folder;
        {
            // A place is a path and a flag. The tests pass false for a folder they have made
            // themselves and true for the tool's own one, which staging may have to create.
            InstallerStaging staging({{parent, false}});
            QVERIFY(staging.isReady());
            QVERIFY(staging.refusals().isEmpty());
            folder = staging.folder();
            QCOMPARE(QFileInfo(folder).absolutePath(), parent);
            QCOMPARE(modeOf(folder), mode_t(0700));

            const InstallerStaging::Result one = staging.stage(first);
            // The first file is staged without a digest, the second with one in upper case, which
            // must be accepted just the same.
            const InstallerStaging::Result two = staging.stage(second, "A9F0E61A137D86AA9DB53465E0801612");
            QVERIFY2(!one.copy.isEmpty(), qPrintable(one.failure));
            QVERIFY2(!two.copy.isEmpty(), qPrintable(two.failure));
            // Each copy keeps its name, in a folder of its own; it may run
            // only when the original could.
            QCOMPARE(QFileInfo(one.copy).fileName(), QString("setup.exe"));
            QCOMPARE(QFileInfo(two.copy).fileName(), QString("setup.exe"));
            QVERIFY(one.copy != two.copy);
            QVERIFY(one.copy.startsWith(folder + '/') && two.copy.startsWith(folder + '/'));
            QCOMPARE(modeOf(one.copy), mode_t(0700));
            // The second original has no execute bit, so its copy gets 0600 instead of 0700.
            QCOMPARE(modeOf(two.copy), mode_t(0600));
            QFile copy(two.copy);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), QByteArray("second"));

            // A digest that does not match gives no copy, and the failure names the original file,
            // not the place it was copied to.
            const InstallerStaging::Result wrong = staging.stage(first, "0123456789abcdef0123456789abcdef");
            QVERIFY(wrong.copy.isEmpty());
            QCOMPARE(wrong.failure, "Installer MD5 verification failed: " + first);
            const InstallerStaging::Result missing = staging.stage(a + "/absent");
            QVERIFY(missing.copy.isEmpty());
            QVERIFY2(missing.failure.startsWith("Failed to copy installer " + a + "/absent: "),
                     qPrintable(missing.failure));
        }
        // The end of the scope has removed the folder along with both copies and whatever the two
        // failed calls had begun.
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(stagingFoldersIn(parent).isEmpty());
    }

    // The tool's own folder is made as any private folder: ours, 0700, no
    // link; one that cannot be ours is passed over with the reason.
    void ownFolderIsPreparedOrPassedOver()
    {
        // Neither .cache nor the folders around it exist yet, so the whole path has to be created.
        const QString own = m_dir.path() + "/home/.cache/ZorvDeployTool";
        {
            InstallerStaging staging({{own, true}});
            QVERIFY(staging.isReady());
            QCOMPARE(QFileInfo(staging.folder()).absolutePath(), own);
            QCOMPARE(modeOf(own), mode_t(0700));
        }
        // Just the staging folder inside goes with the object; the tool's own folder stays for the
        // next run.
        QVERIFY(QFileInfo(own).isDir());
        QVERIFY(stagingFoldersIn(own).isEmpty());

        const QString target = m_dir.path() + "/elsewhere";
        const QString linked = m_dir.path() + "/linked";
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QFile::link(target, linked));
        const QString fallback = m_dir.path() + "/fallback";
        QVERIFY(QDir().mkpath(fallback));
        // Places are tried in the order given. The first is a link to a real folder, so it is
        // refused and the second is used.
        InstallerStaging staging({{linked, true}, {fallback, false}});
        QVERIFY(staging.isReady());
        QCOMPARE(QFileInfo(staging.folder()).absolutePath(), fallback);
        QCOMPARE(staging.refusals(), QStringList{linked + " (it is a link or not a folder)"});
        // Nothing was created through the link either.
        QVERIFY(stagingFoldersIn(target).isEmpty());
    }

    // A temporary folder on a file system mounted noexec: the copies could
    // not run from there, so the next place is taken, or none is.
    void noexecFileSystemsArePassedOver_data()
    {
        QTest::addColumn<bool>("secondAllowsPrograms");
        QTest::newRow("the tool's own folder allows programs") << true;
        QTest::newRow("no place allows programs") << false;
    }

    void noexecFileSystemsArePassedOver()
    {
        QFETCH(bool, secondAllowsPrograms);
        const QString tmp = m_dir.path() + "/noexec-tmp";
        // The flag becomes 1 or 0 in the name, so the rows use home-1 and home-0 and do not meet
        // each other's folders.
        const QString home = m_dir.path() + "/home-" + QString::number(secondAllowsPrograms);
        QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(home));
        TmpfsMount tmpMount(tmp, "noexec,mode=1777");
        if (!tmpMount.isMounted())
            QSKIP(qPrintable(tmpMount.skipReason()));
        // Held outside the if so that the mount lasts to the end of the test.
        std::unique_ptr<TmpfsMount> homeMount;
        if (!secondAllowsPrograms) {
            homeMount = std::make_unique<TmpfsMount>(home, "noexec,mode=0700");
            // The first mount has worked by now, so a failure here is an error and no longer a
            // reason to skip.
            QVERIFY2(homeMount->isMounted(), qPrintable(homeMount->skipReason()));
        }
        const QString own = home + "/.cache/ZorvDeployTool";
        const QString reason = " (its file system is mounted noexec)";

        const QString installer = writeFile(m_dir.path() + "/setup-noexec", "#!/bin/sh\nexit 0\n", kRunnable);
        QVERIFY(!installer.isEmpty());
        // Declared after the mounts and therefore destroyed before them, which lets the staging
        // folder go while its file system is still mounted.
        InstallerStaging staging({{tmp, false}, {own, true}});
        QCOMPARE(staging.isReady(), secondAllowsPrograms);
        QVERIFY(stagingFoldersIn(tmp).isEmpty());
        if (!secondAllowsPrograms) {
            // Both places are refused, with the reasons in the order the places were tried.
            QCOMPARE(staging.refusals(), (QStringList{tmp + reason, own + reason}));
            // Staging without a place yields no copy instead of falling back to the original.
            QVERIFY(staging.stage(installer).copy.isEmpty());
            QVERIFY(stagingFoldersIn(own).isEmpty());
            return;
        }
        QCOMPARE(staging.refusals(), QStringList{tmp + reason});
        QCOMPARE(QFileInfo(staging.folder()).absolutePath(), own);
        // What counts: the copy runs.
        const QString copy = staging.stage(installer).copy;
        QVERIFY(!copy.isEmpty());
        // The script exits with 0, whereas QProcess::execute returns a negative value when the
        // program cannot be started or crashes.
        QCOMPARE(QProcess::execute(copy, {}), 0);
    }
};

ZORV_TEST_GUILESS_MAIN(TestInstallerStaging)
#include "tst_installer_staging.moc"
