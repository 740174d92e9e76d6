#include "display_scaling.h"

#include <QApplication>
#include <QFile>
#include <QWidget>

namespace DisplayScaling {

void enable()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Qt 5 rounds 1.25 down to 1 and 1.5 up to 2 by default: the text, given
    // in points, then follows the display while the layout, in pixels, does
    // not, and text is cut or lost in space. Passed through, both scale alike.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

QString twinPath(const QString &path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    QString twin = path;
    twin.insert(dot < 0 ? twin.size() : dot, QLatin1String("@2x"));
    return twin;
}

QPixmap pixmap(const QString &path, QSize size, const QWidget *widget)
{
    const qreal ratio = widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
    QPixmap image(path);
    if (image.isNull())
        return image;
    if (!size.isValid())
        size = image.size();
    if (ratio > 1.0) {
        const QString twin = twinPath(path);
        if (QFile::exists(twin))
            image = QPixmap(twin);
    }
    QPixmap scaled = image.scaled(size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

} // namespace DisplayScaling
