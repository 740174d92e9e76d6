#pragma once

#include <QCoreApplication>
#include <QString>

class QWidget;

// What screen readers read out beyond the visible texts: names of controls
// that show no text of their own, descriptions of what a control does. They
// are translated in a context of their own, "Accessibility", so that the
// window's catalogue entries stay as they are.
class AccessibleText final
{
    Q_DECLARE_TR_FUNCTIONS(Accessibility)
};

namespace Accessibility {

// Makes the window's own widgets known to assistive technology by what they
// are (the scope buttons as radio buttons). Once per process is enough.
void installInterfaces();

// Tells assistive technology that widget now shows an error or a refusal;
// a screen reader reads its name (and description) at once.
void announceAlert(QWidget *widget);

// Tells assistive technology that widget stands for something new now (a
// page that was switched to), so that its name is read again.
void announceName(QWidget *widget);

// The text a reader should say for rich text: its words without markup.
QString plainText(const QString &text);

} // namespace Accessibility
