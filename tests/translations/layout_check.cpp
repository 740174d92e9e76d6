/*
 * Compares the geometry of a window's shown widgets and gathers one line for each fault found.
 * layoutProblems() first collects the shown widgets, then passes each one except the window to
 * checkText() and compares it with its parent, and finally compares its shown children pairwise.
 * describe() words the widget in each line. Nothing is changed or laid out here: sizes are taken
 * as they stand at the call.
 */
#include "layout_check.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace {

QString describe(const QWidget *widget)
{
    QString text;
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        text = label->text();
    else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        text = button->text();
    // The name brings its own leading space, so a widget without one leaves no gap after the
    // class.
    const QString name = widget->objectName().isEmpty() ? QString() : QLatin1Char(' ') + widget->objectName();
    return QStringLiteral("%1%2 \"%3\" at %4,%5 %6x%7")
        .arg(QLatin1String(widget->metaObject()->className()), name, text.left(60))
        .arg(widget->x())
        .arg(widget->y())
        .arg(widget->width())
        .arg(widget->height());
}

void checkText(const QWidget *widget, QStringList *problems)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().isEmpty())
            return;
        // Wrapping adapts the text to the width, so only the height can fall short.
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                problems->append(
                    QStringLiteral("wrapped text needs height %1: %2").arg(needed).arg(describe(label)));
            return;
        }
        // Without wrapping the hint is the room the whole text takes: a hint of 340x17 in a label
        // of 200x30 is reported for its width.
        const QSize needed = label->minimumSizeHint();
        if (needed.width() > label->width() || needed.height() > label->height())
            problems->append(QStringLiteral("text needs %1x%2: %3")
                                 .arg(needed.width())
                                 .arg(needed.height())
                                 .arg(describe(label)));
    } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        if (button->text().isEmpty())
            return;
        const int needed = button->sizeHint().width();
        if (needed > button->width()) {
            problems->append(QStringLiteral("text needs width %1: %2").arg(needed).arg(describe(button)));
            // Stops here so that one narrow button does not also get a line from the contents
            // check.
            return;
        }
        // A width fixed by a style sheet (min-width equal to max-width)
        // makes the size hint that width, whatever the text needs: the text
        // itself must fit the button's contents.
        const auto *push = qobject_cast<const QPushButton *>(button);
        if (!push)
            return;
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        option.icon = push->icon();
        option.iconSize = push->iconSize();
        // The style takes frame and padding off the button's rectangle. With a width fixed at 30
        // and no padding, a text 150 wide is compared with 30.
        const QRect contents = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        const int textWidth = push->fontMetrics().horizontalAdvance(push->text());
        if (textWidth > contents.width())
            problems->append(QStringLiteral("text %1 wide in contents %2 wide: %3")
                                 .arg(textWidth)
                                 .arg(contents.width())
                                 .arg(describe(button)));
    }
}

} // namespace

QStringList layoutProblems(const QWidget *window)
{
    QStringList problems;
    QList<const QWidget *> shown{window};
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        // isVisibleTo() leaves out widgets hidden inside the window, themselves or through an
        // ancestor. Child windows such as dialogs have a geometry in screen coordinates, which
        // cannot be compared with a parent's rectangle.
        if (widget->isVisibleTo(window) && !widget->isWindow())
            shown.append(widget);
    }
    for (const QWidget *widget : qAsConst(shown)) {
        if (widget != window) {
            checkText(widget, &problems);
            const QWidget *parent = widget->parentWidget();
            // geometry() is relative to the parent, as rect() is. In a parent 300 wide, a child at
            // x 150 with width 200 ends at 350 and is reported.
            if (!parent->rect().contains(widget->geometry()))
                problems.append(QStringLiteral("outside %1: %2").arg(describe(parent), describe(widget)));
        }
        QList<const QWidget *> children;
        for (const QObject *object : widget->children()) {
            const auto *child = qobject_cast<const QWidget *>(object);
            if (child && shown.contains(child))
                children.append(child);
        }
        for (int i = 0; i < children.size(); ++i) {
            // Starting after i reports each pair once and never compares a widget with itself.
            for (int j = i + 1; j < children.size(); ++j) {
                // Touching edges do not count: a widget at y 10 with height 30 meets one at y 40
                // without overlap, but overlaps one at y 20.
                if (children[i]->geometry().intersects(children[j]->geometry()))
                    problems.append(QStringLiteral("overlap: %1 and %2")
                                        .arg(describe(children[i]), describe(children[j])));
            }
        }
    }
    return problems;
}
