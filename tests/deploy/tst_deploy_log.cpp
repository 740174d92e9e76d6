/*
 * Checks that a deployment log goes on writing to the file it opened, whatever happens to the
 * name, and that it refuses a path that is a link. Both cases work in one temporary folder under
 * the sandbox root and read the outcome back from disk.
 */
#include "deploy_log.h"
#include "test_sandbox.h"

#include <QtTest>

namespace {

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<unreadable>")};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestDeployLog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir{TestSandbox::instance()->root() + "/log-XXXXXX"};

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Opened once: a name swapped in the folder afterwards is never written
    // through, and every line is in the file as soon as it is appended.
    void linesGoToTheFileOpenedFirst()
    {
        const QString path = m_dir.path() + "/zorv_deploy_1.log";
        const QString moved = m_dir.path() + "/moved.log";
        const QString other = m_dir.path() + "/other.log";
        DeployLog log;
        // Dropped, not kept for later: after the next append the file holds one line.
        log.append("before opening");
        QVERIFY(!log.isOpen());
        QVERIFY(log.open(path));
        log.append("first");
        QCOMPARE(linesOf(path).size(), 1);
        QVERIFY(QFile::rename(path, moved));
        // The old name now points at other.log, which does not exist; an append that opened the
        // name again would create it.
        QVERIFY(QFile::link(other, path));
        log.append(QString::fromUtf8("second, ünïcode"));

        const QStringList lines = linesOf(moved);
        QCOMPARE(lines.size(), 2);
        // Group 1 is the text after date, time and one space, so the clock does not matter.
        const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$");
        QCOMPARE(stamp.match(lines.at(0)).captured(1), QString("first"));
        QCOMPARE(stamp.match(lines.at(1)).captured(1), QString::fromUtf8("second, ünïcode"));
        QVERIFY(!QFileInfo::exists(other));
    }

    void aLinkIsRefused()
    {
        const QString target = m_dir.path() + "/target.log";
        const QString path = m_dir.path() + "/zorv_deploy_2.log";
        QVERIFY(QFile::link(target, path));
        DeployLog log;
        QString reason;
        QVERIFY(!log.open(path, &reason));
        QVERIFY(!reason.isEmpty());
        QVERIFY(!log.isOpen());
        // The link dangles, so a write through it would show as a new target.log.
        log.append("nothing");
        QVERIFY(!QFileInfo::exists(target));
    }
};

ZORV_TEST_GUILESS_MAIN(TestDeployLog)
#include "tst_deploy_log.moc"
