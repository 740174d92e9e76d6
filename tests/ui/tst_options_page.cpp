/*
 * Works the options part of the installer window as a user would, with typed paths, mouse clicks
 * and answered folder dialogs, and checks what is shown against what is stored. Every test makes
 * its own window and reaches its inner parts through a probe. The recurring theme is that the text
 * in a path field and the stored path can differ: an accepted path is normalised and written back
 * to the field, while a rejected one stays visible beside its message. A region must be set before
 * the window is made, and it is reset after each test because it outlives the window.
 */
#include "app_environment.h"
#include "build_settings.h"
#include "icon_text_button.h"
#include "product_widget.h"
#include "ui_test_support.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSequentialAnimationGroup>
#include <QToolButton>
#include <QtTest>

namespace {

// These sheets are compared character by character, so spaces and letter case count. A
// harmless-looking tidy-up of a sheet in the window fails here until the same edit is made to the
// constant.
const QString kOkInstallStyle = QStringLiteral(
    "QLineEdit { background: #1f2126; border-top-left-radius: 4px; border-bottom-left-radius: 4px; "
    "border-top-right-radius: 0px; border-bottom-right-radius: 0px; border: none; color: rgba(255, 255, 255, 0.6); "
    "padding: 6px 8px; font-size: 9pt;  }");
// Differs from the install field's sheet only in spacing: no space before 0.6 and one space
// instead of two before the closing brace. The two constants can't be merged while the window
// writes them differently.
const QString kOkWorkspaceStyle = QStringLiteral(
    "QLineEdit { background: #1f2126; border-top-left-radius: 4px; border-bottom-left-radius: 4px; "
    "border-top-right-radius: 0px; border-bottom-right-radius: 0px; border: none; color: rgba(255, 255, 255,0.6); "
    "padding: 6px 8px; font-size: 9pt; }");
// Shared by the install and workspace fields. Only messages in the error colour bring this red
// border; a warning leaves the field's sheet as it was.
const QString kErrorEditStyle = QStringLiteral(
    "QLineEdit { background: #1f2126; border-top-left-radius: 4px; border-bottom-left-radius: 4px; "
    "border-top-right-radius: 0px; border-bottom-right-radius: 0px; border: 1px solid #ff6b6b; color: #fff; "
    "padding: 6px 8px; font-size: 9pt; }");
const QString kWarningLabel = QStringLiteral("QLabel { color: #FFD700; font-size: 9pt; }");
const QString kErrorLabel = QStringLiteral("QLabel { color: #FF6B6B; font-size: 9pt; }");
const QString kEnabledInstall = QStringLiteral(
    "QPushButton {    background-color: #007AFF;    color: white;    border-radius: 4px;    font-size: 12pt;"
    "    font-weight: 500;    padding: 5 16px;    text-align: center;    qproperty-iconPosition: left;"
    "    qproperty-iconAlignment: AlignVCenter;    qproperty-alignment: AlignCenter;}");
// Differs from the enabled sheet only in the background and text colours, so a change to size,
// padding or alignment belongs in both.
const QString kDisabledInstall = QStringLiteral(
    "QPushButton {    background-color: rgba(0, 120, 255, 0.1);    color: gray;    border-radius: 4px;    font-size: 12pt;"
    "    font-weight: 500;    padding: 5 16px;    text-align: center;    qproperty-iconPosition: left;"
    "    qproperty-iconAlignment: AlignVCenter;    qproperty-alignment: AlignCenter;}");

QString sandbox()
{
    return TestSandbox::instance()->root();
}

// Types into a path field and leaves it with Return, as a user would.
void typePath(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    // Typing replaces the selected text, but keyClicks with an empty string sends no key at all,
    // so clearing the field needs Delete.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
    // Typing alone only reports changed text; on Return, QLineEdit also emits returnPressed and
    // editingFinished.
    QTest::keyClick(edit, Qt::Key_Return);
}

void clickScope(IconTextButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
}

// Starts with the separator, so it can be appended directly to a folder without a trailing one.
// The name is asked for on each call because it depends on the region: under "pre" it ends in
// "Preview".
QString productFolder()
{
    return QDir::separator() + AppEnvironment::productDisplayName();
}

// True gives the default for the current user, false the one for all users. It is computed instead
// of written out because it depends on the machine and on the product name.
QString defaultPath(bool currentUser)
{
    return SystemUtils::defaultInstallPath(currentUser, AppEnvironment::productDisplayName());
}

// Accepts a folder dialog on folder. The name field is emptied: the dialog
// fills it from a start folder that does not exist yet.
void pickFolder(QFileDialog *dialog, const QString &folder)
{
    dialog->setDirectory(folder);
    // The field is looked up by the object name used inside Qt's own dialog. If the dialog has no
    // such field, the step is skipped.
    if (auto *name = dialog->findChild<QLineEdit *>("fileNameEdit"))
        name->clear();
    // QFileDialog declares accept as protected, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
}

// QIcon has no equality operator, so icons are compared as pixels. Both sides must be rendered at
// the same 16 by 16 size.
QImage iconImage(const QToolButton *button)
{
    return button->icon().pixmap(16, 16).toImage();
}

} // namespace

// Tests share no members, but folders created in the sandbox can remain from one row to the next.
// Rows therefore must not rely on a sandbox folder being absent.
class TestOptionsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Tests close their windows one after another; without this, closing the last one would
        // ask the application to quit while later tests still need the event loop.
        QApplication::setQuitOnLastWindowClosed(false);
        // 5368709120 is 5 x 1024 x 1024 x 1024 bytes. With less room the path check would not give
        // the results the tables expect, and a skip in initTestCase skips all the tests in the
        // class.
        if (SystemUtils::freeBytesAvailable(sandbox()) < 5368709120ULL)
            QSKIP("the install path check needs 5 GiB free in the temporary folder");
    }

    // Runs after each test function and each data row, also when one fails, so a region or
    // launcher setting can't leak into the next window.
    void cleanup()
    {
        AppEnvironment::setRegion(QString());
        removeLauncherSettings();
    }

    void startState()
    {
        auto window = showWindow();
        // The probe dereferences the window, so this check has to come first.
        QVERIFY(window);
        MainWindowProbe probe{*window};

        QVERIFY(probe.customSection()->isHidden());
        QVERIFY(probe.currentUserButton()->isChecked());
        QVERIFY(!probe.allUsersButton()->isChecked());
        // The field shows native separators, while the stored paths are compared without that
        // conversion. Tests convert the expected value only when they look at the field.
        QCOMPARE(probe.installPathEdit()->text(), QDir::toNativeSeparators(defaultPath(true)));
        QCOMPARE(probe.installPathStatus(), PathCheckResult::Ok);
        QVERIFY(probe.installPathMessageLabel()->isHidden());
        QCOMPARE(probe.workspacePathEdit()->text(), QDir::toNativeSeparators(probe.workspacePath()));
        QVERIFY(probe.workspacePath().endsWith("Zorv WorkSpace"));

        QVERIFY(probe.renderProduct()->isSelected());
        QVERIFY(probe.renderProduct()->checkBox->isEnabled());
        QVERIFY(probe.launcherProduct()->isSelected());
        QVERIFY(!probe.launcherProduct()->checkBox->isEnabled());
        QCOMPARE(probe.renderProduct()->versionLabel->text(), QStringLiteral("Version ..."));
        // Lite exists for the rules that ask every product, but is never offered.
        QVERIFY(!probe.liteProduct()->isSelected());
        QVERIFY(!probe.liteProduct()->isVisible());
        // indexOf returns -1 for a widget that is not in the layout. The row exists but takes up
        // no place in the list.
        QVERIFY(probe.productList()->layout()->indexOf(probe.liteProduct()) < 0);

        QVERIFY(!probe.agreementCheckBox()->isChecked());
        QVERIFY(!probe.installButton()->isEnabled());
        QCOMPARE(probe.installButton()->styleSheet(), kDisabledInstall);
        QCOMPARE(probe.installButton()->text(), QStringLiteral("Install Now"));

        // The sheets are built from the theme's roles, each colour written
        // as the window has always written it.
        QCOMPARE(window->centralWidget()->styleSheet(),
                 QStringLiteral("background-color: #181A1F; border-radius: 8px; color: #fff; "));
        // White is written as #fff above, #FFFFFF here and rgba(255, 255, 255, 1) below. A string
        // comparison tells them apart, so using one spelling everywhere would fail.
        QCOMPARE(probe.titleLabel()->styleSheet(), QStringLiteral("font-size:11pt; font-weight:600; color: #FFFFFF;"));
        QCOMPARE(probe.customToggleButton()->styleSheet(),
                 QStringLiteral("QToolButton {  color: rgba(255, 255, 255, 1);  font-size: 9pt;  text-align: center;  "
                                "padding: 0px;}"));
        QCOMPARE(probe.installPathMessageLabel()->styleSheet(),
                 QStringLiteral("color: #ff6b6b; font-size: 8pt; padding-left: 12px;"));
    }

    void installButtonNeedsAgreementAndAProduct_data()
    {
        QTest::addColumn<bool>("render");
        QTest::addColumn<bool>("agreed");
        QTest::addColumn<bool>("installing");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("agreed") << true << true << false << true;
        QTest::newRow("not agreed") << true << false << false << false;
        // The launcher is mandatory and stays ticked.
        QTest::newRow("render unticked, agreed") << false << true << false << true;
        // Agreement and a selected product are not enough while an installation runs: the button
        // stays disabled.
        QTest::newRow("agreed during an installation") << true << true << true << false;
    }

    void installButtonNeedsAgreementAndAProduct()
    {
        QFETCH(bool, render);
        QFETCH(bool, agreed);
        QFETCH(bool, installing);
        QFETCH(bool, enabled);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // Set before the clicks, so the window handles the agreement click with the flag already
        // in place.
        probe.setInstalling(installing);

        if (!render)
            QTest::mouseClick(probe.renderProduct()->checkBox, Qt::LeftButton);
        // Confirms that the click reached the check box. Otherwise a missed click would look like
        // a wrong rule for the button.
        QCOMPARE(probe.renderProduct()->isSelected(), render);
        if (agreed)
            QTest::mouseClick(probe.agreementCheckBox(), Qt::LeftButton);
        QCOMPARE(probe.agreementCheckBox()->isChecked(), agreed);

        QCOMPARE(probe.installButton()->isEnabled(), enabled);
        QCOMPARE(probe.installButton()->styleSheet(), enabled ? kEnabledInstall : kDisabledInstall);

        // Takes the agreement back. Without agreement this click would tick the box instead, and
        // during an installation the button is disabled already, so neither case would show
        // anything here.
        if (agreed && !installing) {
            QTest::mouseClick(probe.agreementCheckBox(), Qt::LeftButton);
            QVERIFY(!probe.installButton()->isEnabled());
            QCOMPARE(probe.installButton()->styleSheet(), kDisabledInstall);
        }
    }

    void typedInstallPathIsNormalisedAndChecked_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // Holds the number of a PathCheckResult value; 0 is the accepted case. The test converts
        // it back to the enum to fetch the matching message.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("labelStyle"); // empty: no message

        const QString sb = sandbox();
        // Builds a folder of exactly 99 characters: with a sandbox path of 20, that is 20 + 1 +
        // 78. A sandbox path longer than 98 leaves a negative count, which adds no x, and the
        // comparison below then fails instead of testing the wrong length.
        const QString longFolder = sb + '/' + QString(99 - sb.size() - 1, 'x');
        QCOMPARE(longFolder.size() + 1, 100);

        QTest::newRow("trailing separator") << sb + "/Apps/" << sb + "/Apps" + productFolder() << 0 << QString();
        // Mixed slashes and backslashes at the end are all removed before the product folder is
        // added, so /Apps2/\/ becomes /Apps2 plus that folder.
        QTest::newRow("several trailing separators") << sb + "/Apps2/\\/" << sb + "/Apps2" + productFolder() << 0 << QString();
        // The product folder is already there and is not added a second time.
        QTest::newRow("ends with the product folder") << sb + "/Apps" + productFolder() << sb + "/Apps" + productFolder() << 0 << QString();
        // The ending is compared with case, so a lower-case name counts as an ordinary folder and
        // gets the product folder below it. The workspace rule ignores case.
        QTest::newRow("product folder in other case")
            << sb + "/Apps/zorv render" << sb + "/Apps/zorv render" + productFolder() << 0 << QString();
        // The limit of 100 counts the typed folder and one separator, not the product folder. This
        // row passes although the stored path ends up longer than 100; one more x in the next row
        // is refused.
        QTest::newRow("100 characters with the separator") << longFolder << longFolder + productFolder() << 0 << QString();
        QTest::newRow("101 characters with the separator") << longFolder + 'x' << longFolder + 'x' << 7 << kErrorLabel;
        QTest::newRow("no root") << "Apps/Zorv" << "Apps/Zorv" << 2 << kErrorLabel;
        QTest::newRow("empty") << "" << "" << 1 << kErrorLabel;
        // This row and the next expect the system to refuse the write, so they hold only when the
        // tests run under an account that may not write to /opt or /usr.
        QTest::newRow("cannot be created") << "/opt/ZorvUiTest" << "/opt/ZorvUiTest" << 6 << kWarningLabel;
        QTest::newRow("not writable") << "/usr" << "/usr" << 3 << kWarningLabel;
    }

    void typedInstallPathIsNormalisedAndChecked()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(int, status);
        QFETCH(QString, labelStyle);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // A new window starts in the current-user scope, so this is the stored path that typing
        // can change. Both values are read before typing, to show later what a rejected path left
        // alone.
        const QString before = probe.currentUserInstallPath();
        const QString styleBefore = probe.installPathEdit()->styleSheet();

        typePath(probe.installPathEdit(), typed);

        QCOMPARE(int(probe.installPathStatus()), status);
        QCOMPARE(probe.installPathEdit()->text(), QDir::toNativeSeparators(shown));
        QLabel *label = probe.installPathMessageLabel();
        if (status == 0) {
            QCOMPARE(probe.currentUserInstallPath(), shown);
            QVERIFY(label->isHidden());
            QCOMPARE(probe.installPathEdit()->styleSheet(), kOkInstallStyle);
            // The check created the folder the user chose.
            QVERIFY(QFileInfo(QFileInfo(shown).path()).isDir());
        } else {
            // What the user typed stays; the stored path does not change.
            QCOMPARE(probe.currentUserInstallPath(), before);
            // isVisible also requires every parent to be shown, so it asks for more than not being
            // hidden.
            QVERIFY(label->isVisible());
            QCOMPARE(label->text(), SystemUtils::pathCheckMessage(PathCheckResult(status)));
            QCOMPARE(label->styleSheet(), labelStyle);
            // An error puts the red border on the field; for a warning the sheet must be the one
            // read before typing.
            QCOMPARE(probe.installPathEdit()->styleSheet(), labelStyle == kErrorLabel ? kErrorEditStyle : styleBefore);
        }
    }

    void productFolderFollowsTheRegion()
    {
        // Set before the window is made, because the default path checked below is already there
        // when the window opens.
        AppEnvironment::setRegion("pre");
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        QVERIFY(probe.currentUserInstallPath().endsWith("/Zorv Render Preview"));

        typePath(probe.installPathEdit(), sandbox() + "/Pre");
        QCOMPARE(probe.currentUserInstallPath(), sandbox() + "/Pre/Zorv Render Preview");
    }

    void scopeSwitchWithoutEditsShowsTheDefaults()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        probe.customToggleButton()->click();
        LogCapture log;

        clickScope(probe.allUsersButton());
        QVERIFY(log.contains("All users selected"));
        QVERIFY(probe.allUsersButton()->isChecked());
        QVERIFY(!probe.currentUserButton()->isChecked());
        QCOMPARE(probe.mode(), AllUsers);
        QCOMPARE(probe.allUsersInstallPath(), defaultPath(false));
        QCOMPARE(probe.installPathEdit()->text(), QDir::toNativeSeparators(defaultPath(false)));
        QCOMPARE(probe.installPathStatus(), PathCheckResult::Ok);
        // The whole default path must exist after the switch. The typed-path test asks only for
        // the parent of the product folder.
        QVERIFY(QFileInfo(defaultPath(false)).isDir());

        clickScope(probe.currentUserButton());
        QVERIFY(log.contains("Current user selected"));
        QVERIFY(probe.currentUserButton()->isChecked());
        QVERIFY(!probe.allUsersButton()->isChecked());
        QCOMPARE(probe.mode(), CurrentUser);
        QCOMPARE(probe.installPathEdit()->text(), QDir::toNativeSeparators(defaultPath(true)));
        QCOMPARE(probe.installPathStatus(), PathCheckResult::Ok);
        QVERIFY(probe.installPathMessageLabel()->isHidden());

        // Pressing the selected scope again runs it all again, to the same end.
        clickScope(probe.currentUserButton());
        QCOMPARE(probe.mode(), CurrentUser);
        QCOMPARE(probe.installPathEdit()->text(), QDir::toNativeSeparators(defaultPath(true)));
    }

    // Each scope has its own stored path and its own edited flag. An edit in one scope must not
    // show up in the other, and it must come back when its scope is selected again.
    void scopeSwitchKeepsTheEditedPathOfEachScope()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        probe.customToggleButton()->click();
        const QString shared = sandbox() + "/Shared" + productFolder();
        const QString mine = sandbox() + "/Mine" + productFolder();
        LogCapture log;

        clickScope(probe.allUsersButton());
        typePath(probe.installPathEdit(), sandbox() + "/Shared");
        QVERIFY(probe.allUsersPathEdited());
        QVERIFY(!probe.currentUserPathEdited());
        // The log holds the text as typed, before the product folder is added, while the stored
        // path below has it.
        QVERIFY(log.contains("All users install path manually edited: \"" + sandbox() + "/Shared\""));
        QCOMPARE(probe.allUsersInstallPath(), shared);

        clickScope(probe.currentUserButton());
        // The all-users scope has been edited by now, but the current user still gets the
        // untouched default.
        QCOMPARE(probe.installPathEdit()->text(), QDir::toNativeSeparators(defaultPath(true)));
        typePath(probe.installPathEdit(), sandbox() + "/Mine");
        QVERIFY(probe.currentUserPathEdited());
        QCOMPARE(probe.currentUserInstallPath(), mine);

        clickScope(probe.allUsersButton());
        QCOMPARE(probe.installPathEdit()->text(), QDir::toNativeSeparators(shared));
        QCOMPARE(probe.installPathStatus(), PathCheckResult::Ok);
        clickScope(probe.currentUserButton());
        QCOMPARE(probe.installPathEdit()->text(), QDir::toNativeSeparators(mine));
    }

    void browsingForAnInstallFolder_data()
    {
        QTest::addColumn<bool>("allUsers");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("status");

        const QString sb = sandbox();
        QTest::newRow("current user") << false << sb + "/PickedC" << sb + "/PickedC" + productFolder() << 0;
        QTest::newRow("all users") << true << sb + "/PickedA" << sb + "/PickedA" + productFolder() << 0;
        // The all-users choice is kept before its check runs, even when it fails.
        QTest::newRow("all users, not writable") << true << "/usr" << "/usr" << 3;
        // Unlike the all-users row above, a failed check leaves the stored path at its default,
        // although the field shows the picked folder.
        QTest::newRow("current user, not writable") << false << "/usr" << defaultPath(true) << 3;
    }

    void browsingForAnInstallFolder()
    {
        QFETCH(bool, allUsers);
        QFETCH(QString, picked);
        QFETCH(QString, stored);
        QFETCH(int, status);
        // The dialog is pointed at this folder, so it has to exist first. For a folder that exists
        // already, mkpath simply returns true.
        QVERIFY(QDir().mkpath(picked));
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        probe.customToggleButton()->click();
        if (allUsers)
            clickScope(probe.allUsersButton());

        // Must be in place before the click, which does not return until the dialog closes. A
        // failed check inside the lambda leaves only the lambda, so the test itself goes on to the
        // checks below.
        ModalAnswer answer([picked](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Select Install Directory"));
            pickFolder(dialog, picked);
        });
        probe.installBrowseButton()->click();
        QVERIFY(answer.seen);
        QCOMPARE(answer.unexpected, 0);

        QCOMPARE(int(probe.installPathStatus()), status);
        QCOMPARE(allUsers ? probe.allUsersInstallPath() : probe.currentUserInstallPath(), stored);
        // The flag is set in every row, including those whose check fails: picking a folder counts
        // as an edit whether or not it can be used.
        QVERIFY(allUsers ? probe.allUsersPathEdited() : probe.currentUserPathEdited());
        // An accepted folder is shown with the product folder added, a refused one exactly as
        // picked.
        QCOMPARE(probe.installPathEdit()->text(),
                 QDir::toNativeSeparators(status == 0 ? stored : picked));
    }

    // Besides the text, the edited flag must stay off, or the default path would pass for a choice
    // made by the user.
    void cancelledBrowsingChangesNothing()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        const QString shown = probe.installPathEdit()->text();

        ModalAnswer answer([](QWidget *modal) { qobject_cast<QDialog *>(modal)->reject(); });
        probe.installBrowseButton()->click();
        QVERIFY(answer.seen);
        QCOMPARE(probe.installPathEdit()->text(), shown);
        QVERIFY(!probe.currentUserPathEdited());
    }

    void workspaceGetsItsFolder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");

        const QString sb = sandbox();
        const QString sep = QDir::separator();
        QTest::newRow("plain folder") << sb + "/Data" << sb + "/Data" + sep + "Zorv WorkSpace";
        // The test is whether the path ends with the workspace name in any letter case, not
        // whether the last folder equals it. "my zorv workspace" therefore passes, and its
        // spelling is kept.
        QTest::newRow("ends with it in other case") << sb + "/Data/my zorv workspace" << sb + "/Data/my zorv workspace";
        // The trailing separator goes first; otherwise the ending would not match and a second
        // workspace folder would be added.
        QTest::newRow("trailing separator") << sb + "/Data/ZORV WORKSPACE/" << sb + "/Data/ZORV WORKSPACE";
        // The name in the middle of a folder name does not count, so the workspace folder is still
        // added below it.
        QTest::newRow("name only contains it")
            << sb + "/Data/Zorv WorkSpace Old" << sb + "/Data/Zorv WorkSpace Old" + sep + "Zorv WorkSpace";
    }

    void workspaceGetsItsFolder()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        probe.customToggleButton()->click();
        LogCapture log;

        typePath(probe.workspacePathEdit(), typed);
        QVERIFY(log.contains("Workspace path manually edited: \"" + typed + "\""));
        QCOMPARE(probe.workspacePathStatus(), PathCheckResult::Ok);
        QCOMPARE(probe.workspacePath(), stored);
        QCOMPARE(probe.workspacePathEdit()->text(), QDir::toNativeSeparators(stored));
        QCOMPARE(probe.workspacePathEdit()->styleSheet(), kOkWorkspaceStyle);
        QVERIFY(probe.workspacePathMessageLabel()->isHidden());
    }

    void unusableWorkspaceKeepsTheLastGoodOne()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        probe.customToggleButton()->click();
        // Kept to show that a refused entry replaces only the text in the field. The stored
        // workspace stays the last one that passed its check.
        const QString before = probe.workspacePath();

        typePath(probe.workspacePathEdit(), "Data/Zorv");
        QCOMPARE(probe.workspacePathStatus(), PathCheckResult::InvalidFormat);
        QCOMPARE(probe.workspacePath(), before);
        QCOMPARE(probe.workspacePathEdit()->text(), QStringLiteral("Data/Zorv"));
        QVERIFY(probe.workspacePathMessageLabel()->isVisible());
        QCOMPARE(probe.workspacePathMessageLabel()->styleSheet(), kErrorLabel);
        QCOMPARE(probe.workspacePathEdit()->styleSheet(), kErrorEditStyle);
        // Only a locked workspace disables the field.
        QVERIFY(probe.workspacePathEdit()->isEnabled());
        QVERIFY(!probe.workspaceBrowseButton()->isHidden());
    }

    void browsingForAWorkspace()
    {
        const QString picked = sandbox() + "/Projects";
        QVERIFY(QDir().mkpath(picked));
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        probe.customToggleButton()->click();

        ModalAnswer answer([picked](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Select Workspace Directory"));
            pickFolder(dialog, picked);
        });
        probe.workspaceBrowseButton()->click();
        QVERIFY(answer.seen);
        QCOMPARE(answer.unexpected, 0);
        // A picked folder follows the same rule as a typed one: "Projects" does not end with the
        // workspace name, so that folder is added.
        QCOMPARE(probe.workspacePath(), picked + QDir::separator() + "Zorv WorkSpace");
    }

    void customSectionOpensAndCloses()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        const int closedHeight = window->height();
        const QImage down = QIcon(":/res/arrow_down@2x.png").pixmap(16, 16).toImage();
        const QImage up = QIcon(":/res/arrow_up@2x.png").pixmap(16, 16).toImage();
        QCOMPARE(iconImage(probe.customToggleButton()), down);
        LogCapture log;

        probe.customToggleButton()->click();
        QVERIFY(probe.customExpanded());
        QVERIFY(probe.customSection()->isVisible());
        QCOMPARE(iconImage(probe.customToggleButton()), up);
        // The window changes height after the click, so its height is read only once this wait has
        // succeeded.
        QVERIFY(fitted(*window, log));
        QVERIFY(window->height() > closedHeight);
        QCOMPARE(window->height(), contentHeight(*window));

        probe.customToggleButton()->click();
        QVERIFY(!probe.customExpanded());
        QVERIFY(probe.customSection()->isHidden());
        QCOMPARE(iconImage(probe.customToggleButton()), down);
        QVERIFY(fitted(*window, log));
        // Opening and closing must cancel out exactly; a leftover pixel would make the window grow
        // with each round.
        QCOMPARE(window->height(), closedHeight);
    }

    void pathMessageMakesRoom_data()
    {
        // Least window height while a message is shown. It is 52 higher with the custom section
        // open, 500 against 448.
        QTest::addColumn<bool>("customOpen");
        QTest::addColumn<int>("leastHeight");
        QTest::newRow("custom closed") << false << 448;
        QTest::newRow("custom open") << true << 500;
    }

    void pathMessageMakesRoom()
    {
        QFETCH(bool, customOpen);
        QFETCH(int, leastHeight);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        if (customOpen) {
            probe.customToggleButton()->click();
            // Waits for the opened section to settle, so that the height stored below is not one
            // from the middle of the change.
            QVERIFY(fitted(*window, log));
        }
        const QPoint topLeft = window->pos();
        const int heightWithoutMessage = window->height();
        // Taken from the field, so it already ends with the product folder, and typing it again
        // later restores the same path.
        const QString goodPath = probe.installPathEdit()->text();

        typePath(probe.installPathEdit(), "Apps/Zorv");
        QVERIFY(probe.installPathMessageLabel()->isVisible());
        // The larger value wins: with the section closed, content of 430 would give 448, and
        // content of 470 would give 470.
        const int expected = qMax(contentHeight(*window), leastHeight);
        QTRY_COMPARE(window->height(), expected);
        // The window may grow only downwards or to the right; its top left corner stays where the
        // user put it.
        QCOMPARE(window->pos(), topLeft);

        // The room goes with the message: no gaps stay behind.
        typePath(probe.installPathEdit(), goodPath);
        QVERIFY(probe.installPathMessageLabel()->isHidden());
        QTRY_COMPARE(window->height(), heightWithoutMessage);
        QCOMPARE(window->height(), contentHeight(*window));
        QCOMPARE(window->pos(), topLeft);
    }

    void shakeReturnsTheWidgetToItsPlace()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        QWidget *target = probe.agreementCheckBox();
        const QPoint origin = target->pos();

        QList<QPoint> positions;
        // Records the positions passed through during the animation, which a check at the end
        // could not see. A Move event arrives after the position has changed, so pos() is the new
        // place. Returning false lets the widget handle the event as usual.
        struct MoveRecorder : QObject
        {
            QList<QPoint> *positions = nullptr;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Move)
                    positions->append(static_cast<QWidget *>(watched)->pos());
                return false;
            }
        } recorder;
        recorder.positions = &positions;
        target->installEventFilter(&recorder);

        probe.shakeWidget(target);
        // The animation group is a child of the widget it moves, and it must exist as soon as
        // shakeWidget returns.
        auto *group = target->findChild<QSequentialAnimationGroup *>();
        QVERIFY(group);
        QCOMPARE(group->duration(), 195);
        // The group deletes itself when it is done, so waiting for it to vanish is how the end is
        // noticed. The pointer found above must not be used after this.
        QTRY_VERIFY(!target->findChild<QSequentialAnimationGroup *>());
        QCOMPARE(target->pos(), origin);
        // The widget must reach 6 pixels to each side of its place, not merely end up where it
        // began.
        QVERIFY(positions.contains(origin + QPoint(6, 0)));
        QVERIFY(positions.contains(origin - QPoint(6, 0)));
        target->removeEventFilter(&recorder);
    }

    void agreementLinksFollowTheRegion_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("privacy");
        QTest::addColumn<QString>("service");

        // The hosts come from the build settings and only the paths are fixed here. The global
        // paths have no trailing slash, the Chinese ones do.
        const QString global = "https://" + BuildSettings::legalHostGlobal();
        const QString china = "https://" + BuildSettings::legalHostChina();
        QTest::newRow("usa") << "usa" << global + "/privacy-policy" << global + "/service-agreement";
        QTest::newRow("cn") << "cn" << china + "/privacy/" << china + "/terms-of-use/";
        // The region is compared with case: "USA" is not "usa" and gets the same links as "cn".
        QTest::newRow("upper-case USA") << "USA" << china + "/privacy/" << china + "/terms-of-use/";
    }

    void agreementLinksFollowTheRegion()
    {
        QFETCH(QString, region);
        QFETCH(QString, privacy);
        QFETCH(QString, service);
        AppEnvironment::setRegion(region);
        // Not shown, because only the label's text and settings are read.
        MainWindow window;
        MainWindowProbe probe{window};

        QLabel *label = probe.agreementLabel();
        QVERIFY(label->openExternalLinks());
        QStringList links;
        // Captures the text between the quotes of each href in the order of the label, so the
        // comparison below also fixes that privacy comes before service.
        QRegularExpressionMatchIterator it = QRegularExpression("href=\"([^\"]*)\"").globalMatch(label->text());
        while (it.hasNext())
            links << it.next().captured(1);
        QCOMPARE(links, (QStringList{privacy, service}));
        QVERIFY(label->text().startsWith("Check to agree to our <a href="));
    }
};

ZORV_UI_TEST_MAIN(TestOptionsPage)
#include "tst_options_page.moc"
