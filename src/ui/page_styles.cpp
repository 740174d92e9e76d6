#include "page_styles.h"

#include "theme.h"

#include <QAbstractButton>
#include <QWidget>

namespace PageStyles {

void apply(QWidget *widget, const QString &sheet)
{
    widget->setStyleSheet(Theme::forDisplay(sheet));
}

QMessageBox::StandardButton showMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, parent);
    PageStyles::apply(&box, kMessageBox);
    // Once the parent window has a style sheet of its own, the buttons keep
    // Qt's light look unless they carry the rules themselves.
    for (QAbstractButton *button : box.buttons())
        PageStyles::apply(button, kMessageBox);
    box.exec();
    return box.standardButton(box.clickedButton());
}

} // namespace PageStyles
