/*
 * Keeps one process-wide answer to whether high contrast is drawn, and adapts rich text, pixmaps
 * and icons to it; while it is false, text and pixmaps come back unchanged.
 */
#include "high_contrast.h"

#include "display_scaling.h"

#include <QFile>
#include <QPainter>
#include <QRegularExpression>

#include <optional>

namespace {

std::optional<bool> g_on;

} // namespace

namespace HighContrast {

bool isOn()
{
    // The system is asked once, on first use; afterwards only setOn() changes the answer.
    if (!g_on)
        g_on = systemAsks();
    return *g_on;
}

void setOn(bool on)
{
    g_on = on;
}

QString richTextForDisplay(const QString &text)
{
    if (!isOn())
        return text;
    // The lookbehind spares longer property names: "background-color:#222; color:#fff;" loses just
    // its second declaration.
    static const QRegularExpression inlineColour(QStringLiteral("(?<![-\\w])color\\s*:[^;\"]*;?\\s*"));
    return QString(text).remove(inlineColour);
}

QPixmap forDisplay(const QPixmap &image, const QColor &color)
{
    if (!isOn() || image.isNull())
        return image;
    QPixmap tinted = image;
    QPainter painter(&tinted);
    // SourceIn keeps the image's alpha, so the shape stays.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), image.size()), color);
    return tinted;
}

QIcon icon(const QString &path, const QColor &color)
{
    if (!isOn())
        return QIcon(path);
    QIcon icon;
    icon.addPixmap(forDisplay(QPixmap(path), color));
    const QString twin = DisplayScaling::twinPath(path);
    if (QFile::exists(twin)) {
        QPixmap sharp = forDisplay(QPixmap(twin), color);
        sharp.setDevicePixelRatio(2.0);
        icon.addPixmap(sharp);
    }
    return icon;
}

} // namespace HighContrast
