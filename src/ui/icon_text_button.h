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

private:
    bool m_checked = false;
};
