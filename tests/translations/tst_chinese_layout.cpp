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
#include <QPushButton>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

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
        if (chinese && QFontDatabase().families(QFontDatabase::SimplifiedChinese).isEmpty())
            QSKIP("no font with Chinese characters (Debian fonts-noto-cjk, scripts/setup-deps.sh)");
        if (chinese)
            QVERIFY(QCoreApplication::installTranslator(&m_translator));
        const auto uninstall = qScopeGuard([this] { QCoreApplication::removeTranslator(&m_translator); });

        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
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
