#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

class QWidget;

// High contrast, for users who cannot read light grey on dark grey. When the
// system asks for it the window draws with the system's palette: the theme's
// roles take palette roles (theme.h), filled shapes become outlined ones of
// the same size, and its light glyphs take the palette's text colour.
// Sizes, fonts and spacing stay, so the layout does not move.
namespace HighContrast {

// Whether the system asks programs for high contrast now. Windows: its
// high-contrast setting (SPI_GETHIGHCONTRAST). Linux, where desktops have no
// one setting for it: GTK_THEME naming a high-contrast theme ("HighContrast",
// "HighContrastInverse", with or without a ":dark" variant), the variable by
// which GTK programs are switched to such a theme.
bool systemAsks();

// What the window draws with; the system's answer unless set. Read when a
// window is built.
bool isOn();
void setOn(bool on);

// Rich text as the window shows it now: itself, or, in high contrast, without
// the colours its inline styles give (the links of the agreement and of the
// error page are light grey for the dark look).
QString richTextForDisplay(const QString &text);

// An image of the window as drawn now: itself, or, in high contrast, its
// shape in color (the glyphs are white on transparent, which a light palette
// would lose).
QPixmap forDisplay(const QPixmap &image, const QColor &color);
// The icon of an image file (with its @2x twin), likewise.
QIcon icon(const QString &path, const QColor &color);

} // namespace HighContrast
