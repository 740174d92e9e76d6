#include "page_styles.h"

#include <QAbstractButton>

namespace PageStyles {

QMessageBox::StandardButton showMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setStyleSheet(kMessageBox);
    // Once the parent window has a style sheet of its own, the buttons keep
    // Qt's light look unless they carry the rules themselves.
    for (QAbstractButton *button : box.buttons())
        button->setStyleSheet(kMessageBox);
    box.exec();
    return box.standardButton(box.clickedButton());
}

} // namespace PageStyles
