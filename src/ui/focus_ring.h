#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

// A ring around the control that has the keyboard focus, in a colour that
// stands out on the dark pages, whose style sheets draw no focus of their
// own. Like Windows' focus cues it shows once the keyboard moves the focus
// (Tab), not after a mouse click: a window used with the mouse looks as
// before. It lies above the pages and lets the mouse through.
class FocusRing final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FocusRing)

public:
    // host: the widget that holds the pages; the ring follows the focus
    // within it. Its colour is the theme's focus ring.
    explicit FocusRing(QWidget *host);

    void setColor(const QColor &color);
    // The control the ring is drawn around now; null when none is.
    QWidget *target() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(QWidget *focus);
    void place();
    void watch(QWidget *focus);

    QPointer<QWidget> m_target;
    QList<QPointer<QWidget>> m_watched;
    QColor m_color;
};
