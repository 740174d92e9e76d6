/*
 * Builds one row of the product list and keeps its texts, icon and screen-reader description in
 * step with each other. The constructor creates the child widgets first, because the image and
 * description steps read them, and connects the check box near the end. A toggle then travels two
 * ways: at once to the listeners of selectionChanged, and from the event loop to the usage events.
 */
#include "product_widget.h"

#include "accessibility.h"
#include "analytics.h"
#include "display_scaling.h"
#include "page_styles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

ProductWidget::ProductWidget(const QString &productName, const QString &displayName, const QString &version,
                             const QString &size, const QString &iconPath, bool mandatory, bool checked,
                             QWidget *parent)
    : QFrame(parent)
    , productName(productName)
    , displayName(displayName)
    , mandatory(mandatory)
    , m_iconPath(iconPath)
{
    auto *outer = new QVBoxLayout(this);
    // With no right margin the separator runs to the row's right edge; the 14 px above the content
    // is matched by the bottom margin of the inner layout.
    outer->setContentsMargins(17, 14, 0, 0);
    outer->setSpacing(0);

    auto *row = new QWidget(this);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setSpacing(16);
    rowLayout->setContentsMargins(0, 0, 0, 14);

    checkBox = new QCheckBox(row);
    checkBox->setChecked(checked);
    // This only blocks the user: mandatory does not tick the box, so the caller has to pass
    // checked as well.
    checkBox->setEnabled(!mandatory);
    checkBox->setIconSize(QSize(16, 16));
    // The disabled:checked rule wins over the later checked rule because it names two states and
    // is thus more specific.
    PageStyles::apply(checkBox, QStringLiteral(
        "QCheckBox::indicator {   width:16px;   height:16px;}"
        "QCheckBox::indicator:unchecked{   width:14px;   height:14px;   image: url(:/res/checkbox_off.png);}"
        "QCheckBox::indicator:disabled:checked{    image: url(:/res/checkbox_on_disable.png);}"
        "QCheckBox::indicator:checked {   image: url(:/res/checkbox_on.png);}"));
    rowLayout->addWidget(checkBox);

    iconLabel = new QLabel(row);
    iconLabel->setFixedSize(40, 40);
    // Needs iconLabel, so it cannot move above the label's creation.
    refreshImages();
    rowLayout->addWidget(iconLabel);

    const QString detailStyle = QStringLiteral("font-weight: 400; font-size: 9pt; color:@text-muted");
    auto *textColumn = new QVBoxLayout;
    textColumn->setSpacing(4);
    nameLabel = new QLabel(displayName, row);
    PageStyles::apply(nameLabel, QStringLiteral("font-weight: 400; font-size: 11pt;"));
    textColumn->addWidget(nameLabel);

    auto *detailLine = new QHBoxLayout;
    versionLabel = new QLabel(tr("Version %1").arg(version), row);
    PageStyles::apply(versionLabel, detailStyle);
    sizeLabel = new QLabel(size, row);
    PageStyles::apply(sizeLabel, detailStyle);
    detailLine->addWidget(versionLabel);
    detailLine->addSpacing(4);
    detailLine->addWidget(sizeLabel);
    detailLine->addStretch();
    textColumn->addLayout(detailLine);

    rowLayout->addLayout(textColumn);
    rowLayout->addStretch();
    outer->addWidget(row);

    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    PageStyles::apply(separator, QStringLiteral("QFrame { border: none; border-bottom: 1px solid @line; }"));
    separator->setFixedHeight(1);
    outer->addWidget(separator);

    // Connected after setChecked, so the initial state sends neither a signal nor a usage event.
    connect(checkBox, &QCheckBox::toggled, this, &ProductWidget::onCheckBoxToggled);
    describe();
}

// Reads the label texts as shown: "Version 2.1" and "80 MB" give "Version 2.1, download size 80
// MB", with "Always installed." in front for a mandatory product. Code that writes sizeLabel
// directly must call this afterwards.
void ProductWidget::describe()
{
    checkBox->setAccessibleName(displayName);
    const QString details =
        AccessibleText::tr("%1, download size %2").arg(versionLabel->text(), sizeLabel->text());
    checkBox->setAccessibleDescription(mandatory ? AccessibleText::tr("Always installed. %1").arg(details) : details);
}

// Leaves versionKnown as it is; the caller sets that flag.
void ProductWidget::setVersion(const QString &version)
{
    versionLabel->setText(tr("Version %1").arg(version));
    describe();
}

void ProductWidget::refreshImages()
{
    iconLabel->setPixmap(DisplayScaling::pixmap(m_iconPath, QSize(40, 40), iconLabel));
}

bool ProductWidget::isSelected() const
{
    return checkBox->isChecked();
}

// Runs for setChecked calls from code too, whenever they change the state.
void ProductWidget::onCheckBoxToggled(bool checked)
{
    emit selectionChanged(checked);

    // Posted, so that the listeners of selectionChanged have finished (and the
    // install button shows the new state) before a synchronous Sensors flush.
    QTimer::singleShot(0, this, [this, checked] {
        // Uses the captured state, so two quick toggles report one event each with their own
        // value. A row destroyed before the timer fires reports nothing.
        Analytics::track(QStringLiteral("A_setup_install_option"),
                         {{QStringLiteral("options"), checked ? QStringLiteral("select") : QStringLiteral("cancel")},
                          {QStringLiteral("product"), productName}});
    });
}
