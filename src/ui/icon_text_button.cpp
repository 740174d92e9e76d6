#include "icon_text_button.h"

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
}

void IconTextButton::setChecked(bool checked)
{
    if (checked == m_checked)
        return;
    m_checked = checked;
    iconLabel->setPixmap(QPixmap(checked ? QStringLiteral(":/res/radio_select.png") : QStringLiteral(":/res/radio_unselect.png")));
    emit toggled(checked);
}

void IconTextButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (!m_checked)
            setChecked(true);
        emit clicked();
    }
    // The base handler ignores the press, so the window behind still sees it
    // (a click there moves the keyboard focus off a path field).
    QWidget::mousePressEvent(event);
}
