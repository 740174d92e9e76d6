#pragma once

#include "main_window_probe.h"
#include "ui_test_support.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTranslator>

#include <functional>

// The window in English or in Chinese, as a user of either language sees it:
// the catalogue installed, and the window's "Microsoft YaHei" resolved to the
// font that fontconfig gives a Chinese session (a CJK font, whose punctuation
// is full width) rather than the sandbox's Latin one. Undone when it goes.
class WindowLanguage final
{
public:
    explicit WindowLanguage(bool chinese)
        : m_chinese(chinese)
    {
        if (!chinese)
            return;
        m_family = chineseSessionFamily();
        if (m_family.isEmpty() || !m_translator.load(QStringLiteral(":/translations/translations/DeployTool_zh-CN.qm")))
            return;
        QCoreApplication::installTranslator(&m_translator);
        QFont::insertSubstitution(uiFamily(), m_family);
        forgetResolvedFonts();
        m_ready = true;
    }
    ~WindowLanguage()
    {
        if (!m_ready)
            return;
        QCoreApplication::removeTranslator(&m_translator);
        QFont::removeSubstitutions(uiFamily());
        forgetResolvedFonts();
    }
    Q_DISABLE_COPY_MOVE(WindowLanguage)

    // False when Chinese was asked for and the machine has no font for it.
    bool ready() const { return !m_chinese || m_ready; }
    static const char *missingFont()
    {
        return "no font for Chinese that fontconfig gives a Chinese session (Debian fonts-noto-cjk, "
               "scripts/setup-deps.sh)";
    }

private:
    static QString uiFamily() { return QStringLiteral("Microsoft YaHei"); }
    static QString chineseSessionFamily()
    {
        QProcess match;
        match.start(QStringLiteral("fc-match"),
                    {QStringLiteral("--format=%{family[0]}"), QStringLiteral("Microsoft YaHei:lang=zh-cn")});
        if (!match.waitForFinished(10000) || match.exitCode() != 0)
            return {};
        const QString family = QString::fromUtf8(match.readAllStandardOutput()).trimmed();
        return QFontDatabase().families(QFontDatabase::SimplifiedChinese).contains(family) ? family : QString();
    }
    // Qt keeps the fonts it has resolved; removing an application font
    // empties that cache, so that the substitution counts.
    static void forgetResolvedFonts()
    {
        QFontDatabase::removeApplicationFont(QFontDatabase::addApplicationFont(QStringLiteral(":/res/Inter-V.ttf")));
    }

    bool m_chinese = false;
    bool m_ready = false;
    QString m_family;
    QTranslator m_translator;
};

// Takes a fresh, shown window through every page and state a user meets, in
// the order of a run, and calls visit with a name for each once the window
// has settled on it. The pages after the Install click are reached through
// the slots that the downloads and the engine drive. The tour ends on the
// completion page, where the product rows have moved.
inline bool tourPages(MainWindow &window, const std::function<void(const QString &)> &visit)
{
    MainWindowProbe probe{window};
    LogCapture log;
    const auto mainWindowText = [](const char *text) { return QCoreApplication::translate("MainWindow", text); };
    const auto fitAndVisit = [&](const QString &page) {
        if (!fitted(window, log))
            return false;
        visit(page);
        return true;
    };

    visit(QStringLiteral("options"));
    probe.agreementCheckBox()->click();
    visit(QStringLiteral("options, agreed"));
    probe.customToggleButton()->click();
    if (!fitAndVisit(QStringLiteral("options, custom")))
        return false;

    const QString usablePath = probe.installPathEdit()->text();
    probe.installPathEdit()->setText(QStringLiteral("Apps/Zorv"));
    probe.onInstallPathChanged();
    if (!QTest::qWaitFor([&] { return probe.geometryAnimation()->state() == QAbstractAnimation::Stopped; }, 5000))
        return false;
    visit(QStringLiteral("options, path message"));
    probe.installPathEdit()->setText(usablePath);
    probe.onInstallPathChanged();
    if (!fitted(window, log))
        return false;

    probe.switchToStage(DetectionStage);
    probe.detectionStatusLabel()->setText(mainWindowText("Detecting target directory access permissions..."));
    probe.detectionProgressBar()->setValue(60);
    if (!fitAndVisit(QStringLiteral("detection")))
        return false;

    probe.switchToStage(ProgressStage);
    probe.setProgressText(mainWindowText("Downloading"),
                          mainWindowText("Downloading %1/%2 products - %3% overall").arg(1).arg(2).arg(42));
    probe.speedLabel()->setText(mainWindowText("Speed: %1/s ").arg(QStringLiteral("1.5 MB")));
    probe.speedLabel()->show();
    probe.progressBar()->setValue(42);
    if (!fitAndVisit(QStringLiteral("progress, downloading")))
        return false;

    QMetaObject::invokeMethod(&window, "onInstallStarted", Q_ARG(QString, "ZorvLauncher"));
    QMetaObject::invokeMethod(&window, "onInstallProgress", Q_ARG(QString, "ZorvRender"), Q_ARG(int, 42));
    visit(QStringLiteral("progress, installing"));

    QMetaObject::invokeMethod(&window, "onInstallError", Q_ARG(QString, "ZorvLauncher"),
                              Q_ARG(QString, "Failed to start installer for ZorvLauncher - Error: 0"));
    if (!fitAndVisit(QStringLiteral("error, installer")))
        return false;

    QMetaObject::invokeMethod(&window, "onInstallCompleted", Q_ARG(bool, false));
    if (!fitAndVisit(QStringLiteral("error, installation failed")))
        return false;

    QMetaObject::invokeMethod(&window, "onInstallCompleted", Q_ARG(bool, true));
    return fitAndVisit(QStringLiteral("completion"));
}
