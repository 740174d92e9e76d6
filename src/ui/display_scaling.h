#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

class QWidget;

// Scaled displays (125 %, 150 %, 200 % and between). Qt 5 scales a window to
// its display only when the application asks for it, and picks the @2x twin
// of an image only for icons and style sheets; a label's pixmap is made here.
namespace DisplayScaling {

// Before the application object is constructed: afterwards Qt ignores it.
void enable();

// The image at path for a place of size device-independent pixels (the
// image's own size when size is invalid) on the display of widget (the
// sharpest display of the machine when widget is null or not yet shown):
// taken from its @2x twin where the display is scaled and a twin exists,
// scaled to the display's pixels and marked with the display's pixel ratio,
// so that it is drawn without blur. At a ratio of 1 it is the image itself,
// scaled to size smoothly.
QPixmap pixmap(const QString &path, QSize size, const QWidget *widget);

// The twin of an image for scaled displays: ":/res/close.png" gives
// ":/res/close@2x.png" (which may not exist).
QString twinPath(const QString &path);

} // namespace DisplayScaling
