#pragma once

#include <QStringList>

class QWidget;

// What a user would see as broken on the shown part of a window: a text
// wider or taller than its widget, a widget that sticks out of its parent,
// two visible siblings on top of each other. Empty when everything fits.
// Meant for a settled window: after its layouts and animations are done.
QStringList layoutProblems(const QWidget *window);
