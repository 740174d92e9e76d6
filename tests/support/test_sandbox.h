#pragma once

#include <QString>
#include <QTemporaryDir>

// A private machine for one test process: a fresh temporary folder that
// becomes TMPDIR, HOME, the XDG folders, the registry stand-in roots, the
// Program Files stand-in (ZORV_PROGRAM_FILES) and the one fixed drive
// (ZORV_FIXED_DRIVES), with no proxy variables and the services of the build
// on a closed port of 127.0.0.1, so nothing on the real machine is read or
// changed and nothing leaves it. Create it before the application object (the
// ZORV_TEST_*_MAIN macros do).
class TestSandbox final
{
public:
    TestSandbox();
    ~TestSandbox();
    Q_DISABLE_COPY_MOVE(TestSandbox)

    QString root() const { return m_dir.path(); }
    QString home() const;
    QString tmp() const;

    // The one sandbox of this process (null before it exists).
    static TestSandbox *instance();

    // Folder of the build tree (helper programs) and of the sources.
    static QString binaryDir();
    static QString sourceDir();

    // Copies the named files of the build tree and of the sources (paths
    // relative to binaryDir and sourceDir) to the same places below
    // root()/build and root()/source, and makes those the binaryDir and
    // sourceDir of this process and its children. A test that gives up its
    // user rights calls it first: the checkout may lie where only its owner
    // can reach (a home folder of mode 0700). False when a file cannot be
    // copied.
    bool keepPrivateCopies(const QStringList &buildFiles, const QStringList &sourceFiles);

    // Qt keys a shared memory segment by a file in the temporary folder, and
    // a killed process leaves its System V segment behind. Removes this
    // user's unattached segments whose key files lie below folder, so that
    // killed instances do not pile up in the machine's table; returns how many.
    // The sandbox does it for its own folder when it goes.
    static int removeOrphanedSharedMemory(const QString &folder);

private:
    QTemporaryDir m_dir;
};

#define ZORV_TEST_GUILESS_MAIN(TestObject)                                                                   \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        TestSandbox sandbox;                                                                                 \
        QCoreApplication app(argc, argv);                                                                    \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }

#define ZORV_TEST_WIDGETS_MAIN(TestObject)                                                                   \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        TestSandbox sandbox;                                                                                 \
        QApplication app(argc, argv);                                                                        \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
