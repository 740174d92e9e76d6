/*
 * Describes the window's own button to screen readers and sends them notices when something
 * changes. Qt calls the registered factory when it needs an interface for an object, and the
 * interface reads the button's state afresh at each query, so it holds no copy to keep in step.
 */
#include "accessibility.h"

#include "icon_text_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocument>

namespace {

// The scope choice draws its own radio mark; to a reader it is a radio button
// named by its text, which Space or the reader's default action selects.
class IconTextButtonInterface final : public QAccessibleWidget
{
public:
    explicit IconTextButtonInterface(IconTextButton *button)
        : QAccessibleWidget(button, QAccessible::RadioButton)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        // A name set explicitly on the button wins; the label text is used only when there is
        // none.
        if (t == QAccessible::Name && button()->accessibleName().isEmpty())
            return button()->textLabel->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }

    // The image and the text are parts of the one control, not controls.
    int childCount() const override { return 0; }
    // The three child functions have to agree: with a count of 0, no child is handed out and no
    // index is found.
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (action == pressAction() && button()->isEnabled())
            button()->press();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    IconTextButton *button() const { return static_cast<IconTextButton *>(widget()); }
};

QAccessibleInterface *windowInterfaces(const QString &className, QObject *object)
{
    // The cast is static, so the class name and widget test must come first. A null result tells
    // Qt that this factory does not handle the object.
    if (className == QLatin1String("IconTextButton") && object && object->isWidgetType())
        return new IconTextButtonInterface(static_cast<IconTextButton *>(object));
    return nullptr;
}

} // namespace

namespace Accessibility {

void installInterfaces()
{
    // A function-local static is initialised once, even with several threads, so repeated calls do
    // not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(windowInterfaces);
        return true;
    }();
    Q_UNUSED(installed)
}

void announceAlert(QWidget *widget)
{
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void announceName(QWidget *widget)
{
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

QString plainText(const QString &text)
{
    // Text without markup is returned as it is, which keeps its spacing and line breaks from being
    // reflowed as HTML.
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

} // namespace Accessibility
