#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

// A radio-style choice made of an image and a text. It does not uncheck a
// sibling: whoever groups several of them makes them exclusive.
class IconTextButton final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IconTextButton)

public:
    // A non-zero iconOnRight puts the text before the image.
    IconTextButton(const QString &text, const QPixmap &icon, int iconOnRight, QWidget *parent = nullptr);

    void setChecked(bool checked);
    bool isChecked() const { return m_checked; }
    // Draws the radio image of the state again for the display the button
    // is on now.
    void refreshImage();
    // What a left-button press does: checks the button, then reports the
    // click. Space and a screen reader's action press it too.
    void press();

    // The window sizes the image, so both parts stay reachable.
    QLabel *iconLabel = nullptr;
    QLabel *textLabel = nullptr;
    int iconOnRight = 0;

signals:
    // Every left-button press, also on a button that is already checked.
    void clicked();
    void toggled(bool checked);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_checked = false;
};
