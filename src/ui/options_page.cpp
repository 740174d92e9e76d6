/*
 * Builds the options page in code and keeps its fields, messages and install button in step with
 * what the user enters. buildOptionsPage creates the widgets from top to bottom and then connects
 * their clicks to the handlers below it. A path from the browse dialog or a scope switch is first
 * written into its field and then goes through onInstallPathChanged or onWorkspacePathChanged,
 * which check it, complete it with a folder name and store it, or show a message instead. Which of
 * the two stored install paths is written depends on the checked scope button, so that button must
 * be set before the path is processed.
 */
#include "main_window.h"

#include "accessibility.h"
#include "app_environment.h"
#include "display_scaling.h"
#include "high_contrast.h"
#include "icon_text_button.h"
#include "page_styles.h"
#include "product_widget.h"

#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Added to a chosen workspace folder by onWorkspacePathChanged unless the last part of the path
// already ends with it.
const QString kWorkspaceFolder = QStringLiteral("Zorv WorkSpace");

// The @names in these strings are not Qt style sheet syntax. The strings therefore go through
// PageStyles::apply and not straight to setStyleSheet.
const QString kSectionLabelStyle = QStringLiteral("font-size: 9pt; color:@text-secondary; font-weight: 400;");
const QString kMessageLabelStyle = QStringLiteral("color: @path-message-text; font-size: 8pt; padding-left: 12px;");
// Field and browse button look like one control: the field is square on its right side, the button
// square on its left, and the line that holds them has no spacing. A change to the corners has to
// be made in all the field styles and in the button style together.
const QString kPathEditStyle = QStringLiteral(
    "QLineEdit { background: @field; border-top-left-radius: 4px; border-bottom-left-radius: 4px; "
    "border-top-right-radius: 0px; border-bottom-right-radius: 0px; border: none; color: @field-text-muted; "
    "padding: 6px 8px; font-size: 9pt; font-weight: 400; }");
const QString kInstallPathOkStyle = QStringLiteral(
    "QLineEdit { background: @field; border-top-left-radius: 4px; border-bottom-left-radius: 4px; "
    "border-top-right-radius: 0px; border-bottom-right-radius: 0px; border: none; color: @field-text-muted; "
    "padding: 6px 8px; font-size: 9pt;  }");
const QString kWorkspacePathOkStyle = QStringLiteral(
    "QLineEdit { background: @field; border-top-left-radius: 4px; border-bottom-left-radius: 4px; "
    "border-top-right-radius: 0px; border-bottom-right-radius: 0px; border: none; color: @workspace-field-text; "
    "padding: 6px 8px; font-size: 9pt; }");
const QString kPathNoMessageStyle = QStringLiteral(
    "QLineEdit { background: @field; border-top-left-radius: 4px; border-bottom-left-radius: 4px; "
    "border-top-right-radius: 0px; border-bottom-right-radius: 0px; border: none; color: @field-text; "
    "padding: 6px 8px; font-size: 9pt; }");
// The one field style with a border. The others switch it off, so applying any of them also
// removes the error line.
const QString kPathErrorStyle = QStringLiteral(
    "QLineEdit { background: @field; border-top-left-radius: 4px; border-bottom-left-radius: 4px; "
    "border-top-right-radius: 0px; border-bottom-right-radius: 0px; border: 1px solid @error-line; color: @field-text; "
    "padding: 6px 8px; font-size: 9pt; }");
const QString kWarningLabelStyle = QStringLiteral("QLabel { color: @warning-text; font-size: 9pt; }");
const QString kErrorLabelStyle = QStringLiteral("QLabel { color: @error-text; font-size: 9pt; }");
const QString kBrowseButtonStyle = QStringLiteral(
    "QPushButton { background: @browse-button; border-top-right-radius: 4px; border-bottom-right-radius: 4px; "
    "border-top-left-radius: 0px; border-bottom-left-radius: 0px; border: none; min-width: 36px; max-width: 36px; "
    "padding: 0px; }");
// A box that is both disabled and checked matches two of these rules. The one that names both
// states is more specific and wins, although the plain checked rule comes after it.
const QString kCheckBoxStyle = QStringLiteral(
    "QCheckBox::indicator {   font-size: 10pt;   width:16px;   height:16px;}"
    "QCheckBox::indicator:unchecked{   width:14px;   height:14px;   image: url(:/res/checkbox_off.png);}"
    "QCheckBox::indicator:disabled:checked{    image: url(:/res/checkbox_on_disable.png);}"
    "QCheckBox::indicator:checked {   image: url(:/res/checkbox_on.png);}");
// Neither install button style has a :disabled rule, so enabling or disabling the button alone
// would not change its colours. updateInstallButtonState swaps the whole style along with the
// state.
const QString kInstallButtonEnabledStyle = QStringLiteral(
    "QPushButton {    background-color: @accent;    color: @button-text;    border-radius: 4px;    font-size: 12pt;"
    "    font-weight: 500;    padding: 5 16px;    text-align: center;    qproperty-iconPosition: left;"
    "    qproperty-iconAlignment: AlignVCenter;    qproperty-alignment: AlignCenter;}");
const QString kInstallButtonDisabledStyle = QStringLiteral(
    "QPushButton {    background-color: @accent-disabled;    color: @accent-text-disabled;    border-radius: 4px;    font-size: 12pt;"
    "    font-weight: 500;    padding: 5 16px;    text-align: center;    qproperty-iconPosition: left;"
    "    qproperty-iconAlignment: AlignVCenter;    qproperty-alignment: AlignCenter;}");

// Removes every trailing slash of either kind, so that a folder name can be appended with exactly
// one separator: "D:\Apps\\" becomes "D:\Apps". An empty path ends the loop at once and comes back
// empty.
QString withoutTrailingSeparators(QString path)
{
    while (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

} // namespace

// Needs optionsPage to exist, as it is the parent of the widgets, and reads m_titleFont,
// m_currentUserInstallPath and m_workspacePath once, so these must hold their start values before
// the call. Later changes to the stored paths reach the fields only through the handlers.
void MainWindow::buildOptionsPage()
{
    auto *page = new QVBoxLayout(optionsPage);
    page->setSpacing(1);
    // The page itself has no margins; each section brings its own, mostly 40 px on the left and
    // right.
    page->setContentsMargins(0, 0, 0, 0);

    titleLabel = new QLabel(tr("Zorv Installer"), optionsPage);
    PageStyles::apply(titleLabel, QStringLiteral("font-size:11pt; font-weight:600; color: @title-text;"));
    titleLabel->setFont(m_titleFont);
    titleLabel->setAlignment(Qt::AlignLeft);
    titleLabel->setContentsMargins(40, 6, 0, 6);
    page->addWidget(titleLabel);

    auto *pathSection = new QVBoxLayout;
    pathSection->setSpacing(16);
    pathSection->setContentsMargins(40, 8, 40, 16);

    auto *installBlock = new QVBoxLayout;
    installBlock->setSpacing(8);
    installBlock->setContentsMargins(0, 0, 0, 0);

    auto *installHeader = new QHBoxLayout;
    auto *installLocationLabel = new QLabel(tr("Install Location"), optionsPage);
    PageStyles::apply(installLocationLabel, kSectionLabelStyle);
    installLocationLabel->setAlignment(Qt::AlignLeft);
    installHeader->addWidget(installLocationLabel);
    installHeader->addStretch();
    customToggleButton = new QToolButton(optionsPage);
    customToggleButton->setText(tr("Custom"));
    customToggleButton->setIcon(HighContrast::icon(QStringLiteral(":/res/arrow_down@2x.png"), glyphColor()));
    customToggleButton->setIconSize(QSize(16, 16));
    customToggleButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Puts the arrow to the right of the text.
    customToggleButton->setLayoutDirection(Qt::RightToLeft);
    PageStyles::apply(customToggleButton, QStringLiteral(
        "QToolButton {  color: @toggle-text;  font-size: 9pt;  text-align: center;  padding: 0px;}"));
    installHeader->addWidget(customToggleButton);
    installBlock->addLayout(installHeader);

    auto *installLine = new QHBoxLayout;
    installLine->setSpacing(0);
    installPathEdit = new QLineEdit(optionsPage);
    setUpPathEdit(installPathEdit);
    installPathEdit->setText(QDir::toNativeSeparators(m_currentUserInstallPath));
    installBrowseButton = new QPushButton(QStringLiteral("\u00B7\u00B7\u00B7"), optionsPage);
    // The dots are no text of a language: a CJK font draws them full width,
    // too wide for the 36 px button, and they then take the window's Latin
    // font. A Latin font draws them narrow and keeps them, which spares the
    // first screen a font engine of its own. Should even the Latin font draw
    // them wider, the button grows to fit them.
    QFont dotsFont = installBrowseButton->font();
    // Measures the dots in a given font plus 8 px of room. The text is read from the button, so it
    // must be set before the first call.
    const auto dotsWidthIn = [this](const QFont &font) {
        return QFontMetrics(font).horizontalAdvance(installBrowseButton->text()) + 8;
    };
    // Example: an advance of 34 px gives 42, which is over 36, so the title font is tried and the
    // dots are measured again. If they then take 20 px, the result is 28 and the button stays at
    // 36 px; if they still take 34, it becomes 42 px wide.
    int dotsWidth = dotsWidthIn(dotsFont);
    if (dotsWidth > 36 && !m_titleFont.family().isEmpty()) {
        dotsFont.setFamily(m_titleFont.family());
        installBrowseButton->setFont(dotsFont);
        dotsWidth = dotsWidthIn(dotsFont);
    }
    // The width stands twice in the style, as min-width and as max-width, and replace() changes
    // both, which keeps the width fixed. Writing either of them other than as "36px" in
    // kBrowseButtonStyle would break this.
    PageStyles::apply(installBrowseButton, QString(kBrowseButtonStyle).replace(
        QStringLiteral("36px"), QStringLiteral("%1px").arg(qMax(36, dotsWidth))));
    installBrowseButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    installLine->addWidget(installPathEdit, 1);
    installLine->addWidget(installBrowseButton);
    installBlock->addLayout(installLine);

    installPathMessageLabel = new QLabel(optionsPage);
    PageStyles::apply(installPathMessageLabel, kMessageLabelStyle);
    installPathMessageLabel->setWordWrap(true);
    installPathMessageLabel->setFixedHeight(24);
    installPathMessageLabel->hide();
    installBlock->addWidget(installPathMessageLabel);
    pathSection->addLayout(installBlock);

    // Everything about the workspace and the install scope is a child of this widget, so
    // onCustomButtonClicked can show or hide it all with one call.
    customSection = new QWidget(optionsPage);
    auto *customLayout = new QVBoxLayout(customSection);
    customLayout->setSpacing(8);
    customLayout->setContentsMargins(0, 0, 0, 0);

    auto *workspaceLocationLabel = new QLabel(tr("Workspace Location"), customSection);
    PageStyles::apply(workspaceLocationLabel, kSectionLabelStyle);
    workspaceLocationLabel->setAlignment(Qt::AlignLeft);
    customLayout->addWidget(workspaceLocationLabel);

    auto *workspaceLine = new QHBoxLayout;
    workspaceLine->setSpacing(0);
    workspacePathEdit = new QLineEdit(customSection);
    setUpPathEdit(workspacePathEdit);
    workspacePathEdit->setText(QDir::toNativeSeparators(m_workspacePath));
    workspaceBrowseButton = new QPushButton(customSection);
    PageStyles::apply(workspaceBrowseButton, kBrowseButtonStyle);
    workspaceBrowseButton->setIcon(HighContrast::icon(QStringLiteral(":/res/browser.png"), glyphColor()));
    // setUpPathEdit has set this minimum height from the font, so it must run first. The button is
    // then held to the same height by equal minimum and maximum values.
    const int fieldHeight = workspacePathEdit->minimumHeight();
    workspaceBrowseButton->setIconSize(QSize(32, fieldHeight));
    workspaceBrowseButton->setMinimumHeight(fieldHeight);
    workspaceBrowseButton->setMaximumHeight(fieldHeight);
    workspaceLine->addWidget(workspacePathEdit);
    workspaceLine->addWidget(workspaceBrowseButton);
    customLayout->addLayout(workspaceLine);

    workspacePathMessageLabel = new QLabel(customSection);
    PageStyles::apply(workspacePathMessageLabel, kMessageLabelStyle);
    workspacePathMessageLabel->setWordWrap(true);
    workspacePathMessageLabel->hide();
    customLayout->addWidget(workspacePathMessageLabel);

    auto *scopeLine = new QHBoxLayout;
    const QPixmap unselected = HighContrast::forDisplay(
        DisplayScaling::pixmap(QStringLiteral(":/res/radio_unselect.png"), QSize(), customSection), glyphColor());
    currentUserButton = new IconTextButton(tr("Install for current user only"), unselected, 0, customSection);
    allUsersButton = new IconTextButton(tr("Install for all users"), unselected, 0, customSection);
    // Both buttons start with the unselected picture and the same look; the choice of scope is
    // made below, once they are in the layout.
    for (IconTextButton *button : {currentUserButton, allUsersButton}) {
        button->iconLabel->setFixedSize(16, 16);
        PageStyles::apply(button, QStringLiteral("font-size: 8pt; font-weight: 400; color:@text-secondary;"));
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    }
    scopeLine->addWidget(currentUserButton);
    scopeLine->addStretch();
    scopeLine->addWidget(allUsersButton);
    customLayout->addLayout(scopeLine);
    // Matches the initial m_installMode and the current user path already shown in the field. The
    // path handlers ask the buttons for the scope, so one of them has to be checked from the
    // start; otherwise an accepted path would not be stored.
    currentUserButton->setChecked(true);

    // Collapsed at the start, in agreement with the initial false of m_customExpanded and the
    // arrow pointing down.
    customSection->hide();
    pathSection->addWidget(customSection);
    page->addLayout(pathSection);

    buildProductList(page);
    buildAgreementRow(page);

    auto *installLineLayout = new QHBoxLayout;
    installLineLayout->setContentsMargins(40, 24, 40, 24);
    installLineLayout->addStretch();
    installButton = new QPushButton(tr("Install Now"), optionsPage);
    installButton->setIconSize(QSize(18, 18));
    installButton->setFixedHeight(40);
    installLineLayout->addWidget(installButton);
    page->addLayout(installLineLayout);

    // Connected only after the widgets have their start values, so building the page runs none of
    // these handlers.
    connect(customToggleButton, &QToolButton::clicked, this, &MainWindow::onCustomButtonClicked);
    connect(installBrowseButton, &QPushButton::clicked, this, &MainWindow::onBrowseInstallPath);
    connect(workspaceBrowseButton, &QPushButton::clicked, this, &MainWindow::onBrowseWorkspacePath);
    connect(currentUserButton, &IconTextButton::clicked, this, &MainWindow::onSelectCurrentUserToggled);
    connect(allUsersButton, &IconTextButton::clicked, this, &MainWindow::onSelectAllUsersToggled);
    connect(installButton, &QPushButton::clicked, this, &MainWindow::onInstallClicked);

    // Gives the button its first state and its style, which it has not received until now. It has
    // to wait for the product rows, the agreement box and the button itself, since it reads or
    // changes all three.
    updateInstallButtonState();
}

// Read from the palette on each call rather than stored, so an icon made after a palette change
// gets the new colour.
QColor MainWindow::glyphColor() const
{
    return palette().color(QPalette::WindowText);
}

void MainWindow::setUpPathEdit(QLineEdit *edit)
{
    PageStyles::apply(edit, kPathEditStyle);
    edit->setFocusPolicy(Qt::StrongFocus);
    // The height below is computed from this font, so its size has to match the 9pt in the field
    // styles; otherwise the text would no longer fit the height.
    QFont font = edit->font();
    font.setPointSize(9);
    edit->setFont(font);
    edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // The 12 px are the 6 px of padding above and below the text in the field styles. A font 15 px
    // high gives a field at least 27 px high.
    edit->setMinimumHeight(QFontMetrics(font).height() + 12);
}

void MainWindow::buildProductList(QVBoxLayout *pageLayout)
{
    auto *contentLabel = new QLabel(tr("Installation Content"), optionsPage);
    PageStyles::apply(contentLabel, QStringLiteral("font-weight: 400; font-size: 9pt; color: @text-secondary;"));
    contentLabel->setContentsMargins(40, 0, 40, 0);
    pageLayout->addWidget(contentLabel);

    productList = new QWidget(optionsPage);
    auto *listLayout = new QVBoxLayout(productList);
    listLayout->setContentsMargins(40, 0, 40, 0);
    listLayout->setSpacing(0);

    const QString unknown = QStringLiteral("...");
    // A row is made for each product in the table, offered or not. The version and the size start
    // as "..." because they are not known yet.
    for (const Products::Product *product : Products::pageOrder()) {
        // The display name is translated at run time from a variable, so Qt's lupdate cannot
        // collect it from this call; it has to be marked for translation where the text is
        // written.
        auto *row = new ProductWidget(product->name(), tr(product->displayName), unknown, unknown, product->icon,
                                      product->mandatory, product->checkedAtStart, productList);
        // productRow returns a reference to the member pointer, so this assignment fills
        // renderProduct, liteProduct or launcherProduct. It comes before the test for offered
        // products because other code, such as the tab order, uses all three rows without a null
        // check.
        productRow(product->id) = row;
        // A product the window does not offer stays out of every layout and
        // unchecked, and is hidden explicitly so that showing the page does
        // not show it as a stray child.
        if (!product->offered) {
            row->hide();
            continue;
        }
        listLayout->addWidget(row);
        connect(row, &ProductWidget::selectionChanged, this, &MainWindow::onProductSelectionChanged);
    }
    pageLayout->addWidget(productList);

    // Runs from the event loop a second later, when the whole page has been built. With the window
    // as context object, the call is dropped if the window is destroyed before that.
    QTimer::singleShot(1000, this, &MainWindow::requestProductVersions);
}

// Called before installButton is created, so nothing in here may trigger updateInstallButtonState.
// The box gets its unchecked state before its signal is connected for that reason.
void MainWindow::buildAgreementRow(QVBoxLayout *pageLayout)
{
    agreementBox = new QGroupBox(optionsPage);
    auto *boxLayout = new QVBoxLayout(agreementBox);
    boxLayout->setSpacing(16);
    boxLayout->setContentsMargins(57, 16, 40, 0);

    auto *line = new QHBoxLayout;
    line->setSpacing(14);
    agreementCheckBox = new QCheckBox(agreementBox);
    agreementCheckBox->setFixedSize(18, 18);
    agreementCheckBox->setChecked(false);
    PageStyles::apply(agreementCheckBox, kCheckBoxStyle);

    agreementLabel = new QLabel(agreementBox);
    // Both addresses are passed in a single arg() call, which replaces the two markers in one
    // pass. With two chained calls, a percent sequence such as %2F in the first address could be
    // taken for the second marker.
    agreementLabel->setText(HighContrast::richTextForDisplay(
        tr("Check to agree to our <a href=\"%1\" style=\"color: rgba(255, 255, 255, 0.6); text-decoration: underline;\">Privacy</a>"
           " and <a href=\"%2\" style=\"color: rgba(255, 255, 255, 0.6); text-decoration: underline;\">Service</a>.")
            .arg(AppEnvironment::privacyPolicyUrl(), AppEnvironment::serviceAgreementUrl())));
    agreementLabel->setOpenExternalLinks(true);
    agreementLabel->setWordWrap(false);
    PageStyles::apply(agreementLabel, QStringLiteral("font-size:9pt; color: @text-muted; font-weight: 400;"));
    line->addWidget(agreementCheckBox);
    line->addWidget(agreementLabel);
    line->addStretch();
    boxLayout->addLayout(line);

    auto *separator = new QFrame(agreementBox);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setFixedHeight(1);
    PageStyles::apply(separator, QStringLiteral("QFrame { border: none; border-bottom: 1px solid @line; }"));
    boxLayout->addWidget(separator);

    pageLayout->addWidget(agreementBox);
    connect(agreementCheckBox, &QCheckBox::toggled, this, &MainWindow::updateInstallButtonState);
}

// The button is enabled only with at least one product ticked, the agreement accepted and no
// installation running. With a product ticked but the agreement open it stays disabled, which is
// also how the page starts. Nothing watches m_isInstalling, so code that changes it has to call
// this again for the button to follow.
void MainWindow::updateInstallButtonState()
{
    const bool anyProduct = anyProductSelected();
    const bool enabled = anyProduct && agreementCheckBox->isChecked() && !m_isInstalling;
    installButton->setEnabled(enabled);
    PageStyles::apply(installButton, enabled ? kInstallButtonEnabledStyle : kInstallButtonDisabledStyle);
}

void MainWindow::onProductSelectionChanged()
{
    updateInstallButtonState();
}

// Checks the text of the field and, if it is accepted, completes it, stores it for the checked
// scope and writes it back. Running it again on its own result changes nothing, since the product
// folder is already at the end, so callers may repeat it freely. m_installPathStatus keeps the
// outcome of the latest check.
void MainWindow::onInstallPathChanged()
{
    QString path = withoutTrailingSeparators(installPathEdit->text());
    m_installPathStatus = SystemUtils::checkInstallPath(path);
    if (m_installPathStatus != PathCheckResult::Ok) {
        // What the user typed stays in the field; the stored paths do not change.
        showInstallPathMessage(m_installPathStatus);
    } else {
        // The check ran on the folder the user chose; the product gets its own
        // folder inside it.
        const QString productFolder = AppEnvironment::productDisplayName();
        // With a product folder named P, "D:\Apps" becomes "D:\Apps\P", while "D:\Apps\P" stays as
        // it is. Without this test every run would nest one more folder.
        if (!path.endsWith(productFolder))
            path += QDir::separator() + productFolder;
        // Each scope has its own stored path, so accepting one never overwrites the other.
        if (currentUserButton->isChecked())
            m_currentUserInstallPath = path;
        else if (allUsersButton->isChecked())
            m_allUsersInstallPath = path;
        installPathEdit->setText(QDir::toNativeSeparators(path));
        installPathMessageLabel->hide();
        PageStyles::apply(installPathEdit, kInstallPathOkStyle);
    }
    // Called after both outcomes, because the message label may have appeared or gone and the page
    // height has to follow.
    fitOptionsPageForMessages();
}

// Only records that the path of the current scope is the user's own, so that switching scopes no
// longer replaces it with the default. The text is neither checked nor stored here;
// onInstallPathChanged does that.
void MainWindow::onInstallPathEditedByUser()
{
    if (currentUserButton->isChecked()) {
        m_currentUserPathEdited = true;
        qDebug() << "Current user install path manually edited:" << installPathEdit->text();
    } else if (allUsersButton->isChecked()) {
        m_allUsersPathEdited = true;
        qDebug() << "All users install path manually edited:" << installPathEdit->text();
    }
}

void MainWindow::onBrowseInstallPath()
{
    const QString directory = QFileDialog::getExistingDirectory(this, tr("Select Install Directory"),
                                                                installPathEdit->text(), QFileDialog::ShowDirsOnly);
    // The dialog returns an empty string when it is cancelled. The field, the stored paths and the
    // edited flags then stay as they were.
    if (directory.isEmpty())
        return;
    // A folder picked in the dialog counts as the user's own choice just like a typed one, so the
    // scope is marked before the path is processed.
    if (currentUserButton->isChecked()) {
        m_currentUserPathEdited = true;
    } else if (allUsersButton->isChecked()) {
        m_allUsersPathEdited = true;
        m_allUsersInstallPath = directory;
    }
    installPathEdit->setText(QDir::toNativeSeparators(directory));
    // setText does not emit editingFinished or textEdited, so the check is called directly.
    onInstallPathChanged();
}

// The buttons are set first, because onInstallPathChanged at the end stores the path for whichever
// one is checked. Both are set by hand here and in onSelectAllUsersToggled, which is what keeps
// exactly one of them checked.
void MainWindow::onSelectCurrentUserToggled()
{
    qDebug() << "Current user selected";
    currentUserButton->setChecked(true);
    allUsersButton->setChecked(false);
    m_installMode = CurrentUser;
    // A path the user chose for this scope survives switching away and back.
    if (!m_currentUserPathEdited)
        m_currentUserInstallPath = SystemUtils::defaultInstallPath(true, AppEnvironment::productDisplayName());
    installPathEdit->setText(QDir::toNativeSeparators(m_currentUserInstallPath));
    onInstallPathChanged();
}

void MainWindow::onSelectAllUsersToggled()
{
    qDebug() << "All users selected";
    allUsersButton->setChecked(true);
    currentUserButton->setChecked(false);
    m_installMode = AllUsers;
    // An unedited path is worked out afresh at each switch, in the same way as for the current
    // user; false asks for the default of all users.
    if (!m_allUsersPathEdited)
        m_allUsersInstallPath = SystemUtils::defaultInstallPath(false, AppEnvironment::productDisplayName());
    installPathEdit->setText(QDir::toNativeSeparators(m_allUsersInstallPath));
    onInstallPathChanged();
}

// The counterpart of onInstallPathChanged for the workspace. There is one path for both scopes,
// and the check also takes m_workspaceEditable, so the result can be that the workspace may not be
// changed at all. On failure the typed text stays in the field and m_workspacePath keeps its last
// accepted value.
void MainWindow::onWorkspacePathChanged()
{
    QString path = withoutTrailingSeparators(workspacePathEdit->text());
    m_workspacePathStatus = SystemUtils::checkWorkspacePath(path, m_workspaceEditable);
    if (m_workspacePathStatus != PathCheckResult::Ok) {
        showWorkspacePathMessage(m_workspacePathStatus);
    } else {
        // The comparison ignores case, so "D:\Work\zorv workspace" is taken as it is, while
        // "D:\Work" becomes "D:\Work\Zorv WorkSpace".
        if (!QFileInfo(path).fileName().endsWith(kWorkspaceFolder, Qt::CaseInsensitive))
            path += QDir::separator() + kWorkspaceFolder;
        m_workspacePath = path;
        workspacePathEdit->setText(QDir::toNativeSeparators(path));
        workspacePathMessageLabel->hide();
        PageStyles::apply(workspacePathEdit, kWorkspacePathOkStyle);
    }
    fitOptionsPageForMessages();
}

// Unlike the install path there is no edited flag to set, because a scope switch does not touch
// the workspace.
void MainWindow::onWorkspacePathEditedByUser()
{
    qDebug() << "Workspace path manually edited:" << workspacePathEdit->text();
}

void MainWindow::onBrowseWorkspacePath()
{
    // The dialog opens at the folder now in the field, or in the user's documents folder if the
    // field is empty.
    QString start = workspacePathEdit->text();
    if (start.isEmpty())
        start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString directory = QFileDialog::getExistingDirectory(this, tr("Select Workspace Directory"), start,
                                                                QFileDialog::ShowDirsOnly);
    if (directory.isEmpty())
        return;
    // Qt's dialog returns forward slashes; onWorkspacePathChanged puts native separators into the
    // field once the path is accepted.
    workspacePathEdit->setText(directory);
    onWorkspacePathChanged();
}

void MainWindow::showInstallPathMessage(PathCheckResult result)
{
    const QString message = SystemUtils::pathCheckMessage(result);
    // A result without a text has nothing to show, so the label goes away and the field returns to
    // its plain style without a border.
    if (message.isEmpty()) {
        installPathMessageLabel->hide();
        PageStyles::apply(installPathEdit, kPathNoMessageStyle);
        return;
    }
    // Text and visibility are set before the announcement, so that it concerns the label as the
    // user now sees it.
    installPathMessageLabel->setText(message);
    installPathMessageLabel->show();
    Accessibility::announceAlert(installPathMessageLabel);
    // These two results are shown as warnings and colour the label only. Any other result with a
    // message counts as an error and also puts the error line around the field.
    if (result == PathCheckResult::NotWritable || result == PathCheckResult::NotAccessible) {
        PageStyles::apply(installPathMessageLabel, kWarningLabelStyle);
    } else {
        PageStyles::apply(installPathMessageLabel, kErrorLabelStyle);
        PageStyles::apply(installPathEdit, kPathErrorStyle);
    }
}

void MainWindow::showWorkspacePathMessage(PathCheckResult result)
{
    const QString message = SystemUtils::pathCheckMessage(result);
    if (message.isEmpty()) {
        workspacePathMessageLabel->hide();
        PageStyles::apply(workspacePathEdit, kPathNoMessageStyle);
        return;
    }
    workspacePathMessageLabel->setText(message);
    workspacePathMessageLabel->show();
    Accessibility::announceAlert(workspacePathMessageLabel);
    // Sorts the results as showInstallPathMessage does, with one more warning for a workspace that
    // is fixed. A result not named here is treated as an error.
    switch (result) {
    case PathCheckResult::WorkspaceChangeNotAllowed:
        // A re-installation keeps its workspace for the life of the window.
        workspacePathEdit->setEnabled(false);
        workspaceBrowseButton->hide();
        // The fixed workspace shares the warning colours of the two cases below; it is no error of
        // the user, so the field gets no error line.
        Q_FALLTHROUGH();
    case PathCheckResult::NotWritable:
    case PathCheckResult::NotAccessible:
        PageStyles::apply(workspacePathMessageLabel, kWarningLabelStyle);
        break;
    default:
        PageStyles::apply(workspacePathMessageLabel, kErrorLabelStyle);
        PageStyles::apply(workspacePathEdit, kPathErrorStyle);
        break;
    }
}

void MainWindow::onCustomButtonClicked()
{
    // The flag is flipped first, since the visibility and the direction of the arrow are both
    // taken from it.
    m_customExpanded = !m_customExpanded;
    customSection->setVisible(m_customExpanded);
    customToggleButton->setIcon(HighContrast::icon(
        m_customExpanded ? QStringLiteral(":/res/arrow_up@2x.png") : QStringLiteral(":/res/arrow_down@2x.png"),
        glyphColor()));
    customToggleButton->setIconSize(QSize(16, 16));
    // Comes after the section is shown or hidden, so the window is sized for the page as it is
    // now.
    updateWindowSize(false);
}

// Moves the widget 6 px to either side of its place and back. The loop makes 12 steps and the
// return one more, 13 steps of 15 ms each, so the whole shake takes 195 ms.
void MainWindow::shakeWidget(QWidget *widget)
{
    const QPoint origin = widget->pos();
    const QPoint right = origin + QPoint(6, 0);
    const QPoint left = origin - QPoint(6, 0);
    // The group is a child of the widget and the steps are children of the group, so a widget
    // destroyed in the middle of a shake takes its animation with it.
    auto *group = new QSequentialAnimationGroup(widget);
    const auto add = [group, widget](const QVariant &from, const QPoint &to) {
        auto *step = new QPropertyAnimation(widget, "pos", group);
        step->setDuration(15);
        // An invalid start value is left unset, and Qt then starts the step from the position the
        // widget has at that moment.
        if (from.isValid())
            step->setStartValue(from);
        step->setEndValue(to);
        group->addAnimation(step);
    };
    for (int i = 0; i < 6; ++i) {
        add(origin, right);
        add(right, left);
    }
    // The last pass ends on the left side, so this step brings the widget back to exactly where it
    // stood.
    add(QVariant(), origin);
    // start() returns at once and the steps run from the event loop. The group deletes itself and
    // its steps when it has finished, so nothing has to keep a pointer to it.
    group->start(QAbstractAnimation::DeleteWhenStopped);
    // The shake is for the eyes; a reader says what is missing.
    Accessibility::announceAlert(widget);
}
