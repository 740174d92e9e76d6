/*
 * Lays out an image and a text as one focusable choice and turns mouse and key presses into a
 * checked state. Both input handlers go through press(), which sets the state before it emits
 * clicked(), so a slot on clicked() already finds the button checked. setChecked() is where the
 * state changes: it redraws the image, tells assistive technology and then emits toggled().
 */
#include "icon_text_button.h"

#include "accessibility.h"
#include "display_scaling.h"
#include "high_contrast.h"

#include <QAccessible>
#include <QKeyEvent>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

IconTextButton::IconTextButton(const QString &text, const QPixmap &icon, int iconOnRight, QWidget *parent)
    : QWidget(parent)
    , iconLabel(new QLabel(this))
    , textLabel(new QLabel(this))
    , iconOnRight(iconOnRight)
{
    iconLabel->setPixmap(icon);
    iconLabel->setContentsMargins(0, 0, 0, 0);
    textLabel->setText(text);

    auto *layout = new QHBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignCenter);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (iconOnRight) {
        layout->addWidget(textLabel);
        layout->addWidget(iconLabel);
    } else {
        layout->addWidget(iconLabel);
        layout->addWidget(textLabel);
    }

    setCursor(Qt::PointingHandCursor);
    // Reachable with Tab like any other choice.
    setFocusPolicy(Qt::StrongFocus);
    Accessibility::installInterfaces();
}

void IconTextButton::setChecked(bool checked)
{
    // Setting the same state again ends here, without a redraw, an accessibility event or
    // toggled().
    if (checked == m_checked)
        return;
    m_checked = checked;
    refreshImage();
    QAccessible::State changed;
    // In a state change event this bit says which state changed, not its new value, so it is true
    // on unchecking too.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    emit toggled(checked);
}

void IconTextButton::refreshImage()
{
    const QPixmap image = DisplayScaling::pixmap(
        m_checked ? QStringLiteral(":/res/radio_select.png") : QStringLiteral(":/res/radio_unselect.png"), QSize(),
        iconLabel);
    iconLabel->setPixmap(HighContrast::forDisplay(image, palette().color(QPalette::WindowText)));
}

void IconTextButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        press();
    // The base handler ignores the press, so the window behind still sees it
    // (a click there moves the keyboard focus off a path field).
    QWidget::mousePressEvent(event);
}

void IconTextButton::press()
{
    if (!m_checked)
        setChecked(true);
    emit clicked();
}

void IconTextButton::keyPressEvent(QKeyEvent *event)
{
    // A held key sends repeated presses; only the first one counts.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) && event->modifiers() == Qt::NoModifier &&
        !event->isAutoRepeat()) {
        press();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
