#include "focus_ring.h"

#include "theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace {

constexpr int kGap = 3;   // between the control and the ring
constexpr int kWidth = 2; // of the ring's line

} // namespace

FocusRing::FocusRing(QWidget *host)
    : QWidget(host)
    , m_color(Theme::colour(Theme::Role::FocusRing, host->palette()))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
}

void FocusRing::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QWidget *FocusRing::target() const
{
    return isVisible() ? m_target.data() : nullptr;
}

void FocusRing::follow(QWidget *focus)
{
    QWidget *host = parentWidget();
    // Only focus the keyboard gave: Qt marks the window when Tab moves it.
    const bool keyboard = focus && host->isAncestorOf(focus) &&
                          focus->window()->testAttribute(Qt::WA_KeyboardFocusChange);
    m_target = keyboard ? focus : nullptr;
    watch(m_target);
    place();
}

void FocusRing::watch(QWidget *focus)
{
    for (const QPointer<QWidget> &widget : qAsConst(m_watched)) {
        if (widget)
            widget->removeEventFilter(this);
    }
    m_watched.clear();
    // The control moves with any of its containers (a page growing, a row
    // moving down when the Custom section opens, the shake of a refusal).
    for (QWidget *w = focus; w && w != parentWidget(); w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched << w;
    }
}

void FocusRing::place()
{
    if (!m_target || !m_target->isVisible()) {
        hide();
        return;
    }
    const QPoint topLeft = m_target->mapTo(parentWidget(), QPoint(0, 0));
    setGeometry(QRect(topLeft, m_target->size()).adjusted(-kGap - kWidth, -kGap - kWidth, kGap + kWidth, kGap + kWidth));
    raise();
    show();
    update();
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        place();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_color, kWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal half = kWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 5, 5);
}
