// The compiled catalogue as the application loads it from its resources:
// the fixed translations, texts that stay English, and the window and the
// path checks speaking Chinese once it is installed.

#include "catalogue_file.h"
#include "main_window_probe.h"
#include "product_widget.h"
#include "system_utils.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

// Lets the enum travel through a QVariant, which the test data column and QFETCH in
// pathCheckMessages() rely on.
Q_DECLARE_METATYPE(PathCheckResult)

namespace {

const char kCataloguePath[] = ":/translations/translations/DeployTool_zh-CN.qm";

} // namespace

// The translator installed in initTestCase() stays in place for all the tests, so each lookup and
// each window built here goes through the compiled catalogue.
class TestChineseTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        // Loaded exactly as start-up loads it: no directory, delimiters or suffix.
        QVERIFY(m_translator.load(QString::fromLatin1(kCataloguePath)));
        // Installing does not hand over ownership. The translator is a member so that it outlives
        // initTestCase() and still answers in the later tests.
        QVERIFY(QCoreApplication::installTranslator(&m_translator));
    }

    void lookups_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");

        // The opening tags are shared by the source and the expected text of a row, so both sides
        // carry identical markup. The %1 and %2 stay as they are, because translate() does not
        // fill in place holders.
        const QString agreeLink = QStringLiteral(
            "<a href=\"%1\" style=\"color: rgba(255, 255, 255, 0.6); text-decoration: underline;\">");
        const QString serviceLink = QStringLiteral(
            "<a href=\"%2\" style=\"color: rgba(255, 255, 255, 0.6); text-decoration: underline;\">");
        const QString logLink = QStringLiteral(
            "<a href=\"open_log\" style=\"color: rgba(255, 255, 255, 0.8); text-decoration: underline;\">");
        const QString contactLink = QStringLiteral(
            "<a href=\"contact_us\" style=\"color: rgba(255, 255, 255, 0.8); text-decoration: underline;\">");

        // Context, source text and expected result become one data row. The context is part of the
        // key: the same source under another context is another lookup.
        const auto row = [](const char *name, const char *context, const QString &source,
                            const QString &expected) {
            QTest::newRow(name) << QString::fromLatin1(context) << source << expected;
        };
        row("title", "MainWindow", "Zorv Installer", "Zorv 安装程序");
        row("Render", "MainWindow", "Zorv Render", "Zorv 渲染器");
        row("Lite", "MainWindow", "Zorv Lite", "Zorv Lite");
        row("Launcher", "MainWindow", "Zorv Launcher", "Zorv 启动器");
        row("run launcher", "MainWindow", "Run ZorvLauncher", "运行 Zorv启动器");
        // This key and the next differ only by a trailing space, yet have different translations:
        // the first uses the full-width colon, the second the ASCII one and keeps its space.
        // Trimming either source would pick the wrong entry or none.
        row("speed, full-width colon", "MainWindow", "Speed: %1/s", "速度：%1/s");
        row("speed with trailing space, ASCII colon", "MainWindow", "Speed: %1/s ", "速度: %1/s ");
        row("speed unknown", "MainWindow", "Speed: --", "速度：--");
        // The source has a line break before %2, the translation has none; the colon alone
        // separates the two parts.
        row("install error without line break", "MainWindow", "Failed to install %1:\n%2",
            "安装 %1 失败：%2");
        row("install progress", "MainWindow", "Installing %1 - %2%", "正在安装 %1 - %2%");
        row("agreement links", "MainWindow",
            "Check to agree to our " + agreeLink + "Privacy</a> and " + serviceLink + "Service</a>.",
            "我已阅读并同意" + agreeLink + "隐私政策</a>和" + serviceLink + "服务协议</a>.");
        row("log and contact links", "MainWindow",
            "Choose to " + logLink + "check the installation log </a> or " + contactLink + "contact us</a>",
            "可选择" + logLink + "检查安装日志</a>或者" + contactLink + "联系我们</a>");
        row("version", "ProductWidget", "Version %1", "版本 %1");

        // The estimates have no translation in the compiled catalogue, and translate() then
        // returns the source text, so source and expected are equal.
        row("ETA stays English", "MainWindow", "ETA: %1", "ETA: %1");
        row("ETA calculating stays English", "MainWindow", "ETA: Calculating...", "ETA: Calculating...");

        // One character off: the lookup is exact, so these stay English.
        row("speed, two trailing spaces", "MainWindow", "Speed: %1/s  ", "Speed: %1/s  ");
        row("title, other case", "MainWindow", "Zorv installer", "Zorv installer");
        row("installing, two dots", "MainWindow", "Installing..", "Installing..");
        // Both texts do have a translation, but under the other context, as the "title" and
        // "version" rows show.
        row("right text, wrong context", "ProductWidget", "Zorv Installer", "Zorv Installer");
        row("version in the window's context", "MainWindow", "Version %1", "Version %1");
    }

    void lookups()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, expected);
        // translate() takes C strings and reads the source as UTF-8, hence the conversions. The
        // temporary byte arrays live until the end of the full expression, long enough for the
        // call.
        QCOMPARE(QCoreApplication::translate(context.toLatin1().constData(), source.toUtf8().constData()),
                 expected);
    }

    // lrelease drops entries that lupdate marks vanished or obsolete; the
    // compiled catalogue must answer for every entry of its source.
    void compiledCatalogueAnswersForEveryEntry()
    {
        QVector<CatalogueEntry> entries;
        QString error;
        QVERIFY2(readCatalogue(TestSandbox::sourceDir() + "/resources/translations/DeployTool_zh-CN.ts",
                               &entries, &error),
                 qPrintable(error));
        QStringList report;
        for (const CatalogueEntry &e : qAsConst(entries)) {
            // An empty type marks a finished entry, which must give its translation. Any other
            // type must give the source back: the unfinished "ETA: %1" is expected as "ETA: %1".
            const QString expected = e.type.isEmpty() ? e.translation : e.source;
            const QString got =
                QCoreApplication::translate(e.context.toLatin1().constData(), e.source.toUtf8().constData());
            // Mismatches are collected rather than failing at the first, so one run lists them
            // all.
            if (got != expected)
                report << QStringLiteral("[%1] \"%2\" gives \"%3\"").arg(e.context, e.source, got);
        }
        QVERIFY2(report.isEmpty(), qPrintable(listed(report)));
    }

    void pathCheckMessages_data()
    {
        QTest::addColumn<PathCheckResult>("result");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << PathCheckResult::Empty << "路径不能为空";
        QTest::newRow("no space") << PathCheckResult::InsufficientSpace << "磁盘空间不足";
        QTest::newRow("too long") << PathCheckResult::TooLong << "路径过长";
        QTest::newRow("locked workspace")
            << PathCheckResult::WorkspaceChangeNotAllowed
            << "重新安装时不允许更改工作空间路径。请前往 Zorv启动器 的设置中进行迁移。";
        // A valid path has no message, so the result is an empty text in Chinese as well.
        QTest::newRow("ok") << PathCheckResult::Ok << "";
    }

    void pathCheckMessages()
    {
        QFETCH(PathCheckResult, result);
        QFETCH(QString, expected);
        // The message is asked for after the translator is installed, so it comes back translated.
        QCOMPARE(SystemUtils::pathCheckMessage(result), expected);
    }

    void windowSpeaksChinese()
    {
        // Built while the translator is installed and never shown: the texts are read straight
        // after the constructor.
        MainWindow window;
        MainWindowProbe probe{window};
        QCOMPARE(window.windowTitle(), QStringLiteral("Zorv 安装程序"));
        QCOMPARE(probe.installButton()->text(), QStringLiteral("立即安装"));
        QCOMPARE(probe.renderProduct()->nameLabel->text(), QStringLiteral("Zorv 渲染器"));
        QCOMPARE(probe.launcherProduct()->nameLabel->text(), QStringLiteral("Zorv 启动器"));
        // The compared start ends inside the first link's tag, just before the address, so the
        // test does not depend on where the links lead.
        QVERIFY(probe.agreementLabel()->text().startsWith(QStringLiteral("我已阅读并同意<a href=\"")));
        // The name the usage events report stays English.
        QCOMPARE(probe.renderProduct()->productName, QStringLiteral("Zorv Render"));

        // The version is put into the translated pattern: "版本 %1" with 2.3.1 gives "版本 2.3.1".
        probe.renderProduct()->setVersion(QStringLiteral("2.3.1"));
        QCOMPARE(probe.renderProduct()->versionLabel->text(), QStringLiteral("版本 2.3.1"));

        QStringList buttons;
        // The search covers all levels and includes hidden buttons, so the run button is found
        // whichever page is current.
        for (const QPushButton *button : window.findChildren<QPushButton *>())
            buttons << button->text();
        QVERIFY2(buttons.contains(QStringLiteral("运行 Zorv启动器")), qPrintable(buttons.join(", ")));
    }

private:
    QTranslator m_translator;
};

ZORV_UI_TEST_MAIN(TestChineseTexts)
#include "tst_chinese_texts.moc"
