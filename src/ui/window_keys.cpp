#include "window_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

WindowKeys::WindowKeys(QWidget *window, std::function<void()> pressMainButton)
    : QObject(window)
    , m_window(window)
    , m_pressMainButton(std::move(pressMainButton))
{
    // Sees the keys sent to the window and those its controls leave unused.
    window->installEventFilter(this);
}

bool WindowKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) ||
        (key->key() == Qt::Key_F4 && modifiers == Qt::AltModifier)) {
        if (!key->isAutoRepeat())
            m_window->close();
        return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        if (key->isAutoRepeat())
            return true;
        // As in a Windows dialog: a focused push button is pressed itself; on
        // a check box or a link Enter means the page's main button. In a text
        // field it confirms the text (the field has done so): the path is
        // checked, not yet used.
        QWidget *focus = QApplication::focusWidget();
        auto *button = qobject_cast<QAbstractButton *>(focus);
        if (qobject_cast<QLineEdit *>(focus))
            return true;
        if (button && !button->isCheckable() && m_window->isAncestorOf(button)) {
            if (button->isEnabled())
                button->click();
        } else {
            m_pressMainButton();
        }
        return true;
    }
    return false;
}
