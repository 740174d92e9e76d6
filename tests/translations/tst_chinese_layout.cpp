// Every page of the window in English and in Chinese, laid out with the
// fonts of the machine: no text is cut off and nothing overlaps. The pages
// after the Install click are reached through the slots that the engine's
// signals drive.

#include "layout_check.h"
#include "main_window_probe.h"
#include "ui_test_support.h"
#include "window_fixture.h"

#include <QFontDatabase>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

namespace {

// The window asks for "Microsoft YaHei". Where that family is missing,
// fontconfig substitutes by the language of the locale: a Chinese session
// gets a CJK font, whose punctuation (the middle dots of "···") is full
// width. The sandbox's C locale would get a Latin font instead, so the
// Chinese pages are laid out with the family a Chinese session gets.
QString chineseSessionFamily()
{
    QProcess match;
    match.start(QStringLiteral("fc-match"),
                {QStringLiteral("--format=%{family[0]}"), QStringLiteral("Microsoft YaHei:lang=zh-cn")});
    if (!match.waitForFinished(10000) || match.exitCode() != 0)
        return {};
    const QString family = QString::fromUtf8(match.readAllStandardOutput()).trimmed();
    return QFontDatabase().families(QFontDatabase::SimplifiedChinese).contains(family) ? family : QString();
}

// Qt keeps the fonts it has resolved; a substitution counts for the fonts
// resolved after that cache is emptied, which removing an application font
// does.
void forgetResolvedFonts()
{
    QFontDatabase::removeApplicationFont(QFontDatabase::addApplicationFont(QStringLiteral(":/res/Inter-V.ttf")));
}

} // namespace

class TestChineseLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(m_translator.load(QStringLiteral(":/translations/translations/DeployTool_zh-CN.qm")));
    }

    // The check itself, on small windows built to show each fault.
    void checkSeesBrokenLayouts_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fits") << "none"
                              << "";
        QTest::newRow("label too narrow") << "narrow label"
                                          << "text needs";
        QTest::newRow("wrapped label too short") << "short wrapped label"
                                                 << "wrapped text needs height";
        QTest::newRow("button too narrow") << "narrow button"
                                           << "text needs width";
        QTest::newRow("button of a fixed width too narrow") << "fixed-width button"
                                                            << "text ";
        QTest::newRow("overlap") << "overlap"
                                 << "overlap:";
        QTest::newRow("outside its parent") << "outside"
                                            << "outside";
    }

    void checkSeesBrokenLayouts()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        QWidget window;
        window.resize(300, 200);
        const QString sentence = QStringLiteral("A sentence long enough to need two lines at this width");
        auto *label = new QLabel(QStringLiteral("Short"), &window);
        label->setGeometry(10, 10, 200, 30);
        auto *button = new QPushButton(QStringLiteral("OK"), &window);
        button->setGeometry(10, 50, 200, 30);
        if (fault == QLatin1String("narrow label")) {
            label->setText(sentence);
        } else if (fault == QLatin1String("short wrapped label")) {
            label->setWordWrap(true);
            label->setText(sentence);
            label->setGeometry(10, 10, 120, label->fontMetrics().height());
        } else if (fault == QLatin1String("narrow button")) {
            button->setText(sentence);
        } else if (fault == QLatin1String("fixed-width button")) {
            button->setStyleSheet(QStringLiteral("QPushButton { min-width: 30px; max-width: 30px; padding: 0px; }"));
            button->setText(QStringLiteral("Longer than thirty pixels"));
        } else if (fault == QLatin1String("overlap")) {
            button->move(10, 20);
        } else if (fault == QLatin1String("outside")) {
            button->move(150, 50);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QStringList problems = layoutProblems(&window);
        if (expected.isEmpty()) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        } else {
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems.first().startsWith(expected), qPrintable(problems.first()));
        }
    }

    void pagesFit_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese") << true;
    }

    void pagesFit()
    {
        QFETCH(bool, chinese);
        const QString uiFamily = QStringLiteral("Microsoft YaHei");
        if (chinese) {
            const QString family = chineseSessionFamily();
            if (family.isEmpty())
                QSKIP("no font for Chinese that fontconfig gives a Chinese session (Debian fonts-noto-cjk, "
                      "scripts/setup-deps.sh)");
            QVERIFY(QCoreApplication::installTranslator(&m_translator));
            QFont::insertSubstitution(uiFamily, family);
            forgetResolvedFonts();
        }
        const auto uninstall = qScopeGuard([&] {
            QCoreApplication::removeTranslator(&m_translator);
            QFont::removeSubstitutions(uiFamily);
            forgetResolvedFonts();
        });

        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // The substitution took: the pages are in the Chinese session's font.
        if (chinese)
            QVERIFY2(QFontDatabase().families(QFontDatabase::SimplifiedChinese)
                         .contains(QFontInfo(window->font()).family()),
                     qPrintable(QFontInfo(window->font()).family()));
        LogCapture log;
        QStringList problems;
        const auto check = [&](const char *page) {
            for (const QString &problem : layoutProblems(window.get()))
                problems << QStringLiteral("%1: %2").arg(QLatin1String(page), problem);
        };

        check("options");
        probe.customToggleButton()->click();
        QVERIFY(fitted(*window, log));
        check("options, custom");

        probe.switchToStage(DetectionStage);
        QVERIFY(fitted(*window, log));
        check("detection");

        probe.switchToStage(ProgressStage);
        QVERIFY(fitted(*window, log));
        QMetaObject::invokeMethod(window.get(), "onInstallStarted", Q_ARG(QString, "ZorvLauncher"));
        check("progress, preparing");
        QMetaObject::invokeMethod(window.get(), "onInstallProgress", Q_ARG(QString, "ZorvRender"),
                                  Q_ARG(int, 42));
        check("progress, installing");

        QMetaObject::invokeMethod(window.get(), "onInstallError", Q_ARG(QString, "ZorvLauncher"),
                                  Q_ARG(QString, "Failed to start installer for ZorvLauncher - Error: 0"));
        QVERIFY(fitted(*window, log));
        QCOMPARE(probe.errorTitleLabel()->text(),
                 chinese ? QStringLiteral("安装错误") : QStringLiteral("Installation Error"));
        check("error, installer");

        QMetaObject::invokeMethod(window.get(), "onInstallCompleted", Q_ARG(bool, false));
        QVERIFY(fitted(*window, log));
        check("error, installation failed");

        QMetaObject::invokeMethod(window.get(), "onInstallCompleted", Q_ARG(bool, true));
        QVERIFY(fitted(*window, log));
        QCOMPARE(probe.runLauncherButton()->text(),
                 chinese ? QStringLiteral("运行 Zorv启动器") : QStringLiteral("Run ZorvLauncher"));
        check("completion");

        for (const QString &problem : qAsConst(problems))
            qWarning().noquote() << problem;
        QVERIFY2(problems.isEmpty(),
                 qPrintable(QStringLiteral("%1 problem(s), listed above").arg(problems.size())));
    }

private:
    QTranslator m_translator;
};

ZORV_UI_TEST_MAIN(TestChineseLayout)
#include "tst_chinese_layout.moc"
