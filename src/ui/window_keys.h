#pragma once

#include <QObject>

#include <functional>

class QWidget;

// The keys of a window that is no dialog and so has none of a dialog's key
// handling: Escape and Alt+F4 ask the window to close (its close handling
// decides, as for the close button), Enter presses the focused push button
// or else the page's main button (in a text field it only confirms the
// text). Keys that a control uses itself (Space on a check box, Enter on a
// link) stay with the control.
class WindowKeys final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowKeys)

public:
    WindowKeys(QWidget *window, std::function<void()> pressMainButton);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    std::function<void()> m_pressMainButton;
};
