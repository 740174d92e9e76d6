#include "download_figures.h"

namespace DownloadFigures {

QString formatFileSize(qint64 bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

int overallPercentage(const QList<ProductState> &products)
{
    if (products.isEmpty())
        return 0;
    // Summed first and divided once, so that a finished run is exactly 100
    // and never 99.99.
    double sum = 0.0;
    for (const ProductState &state : products) {
        if (state.completed)
            sum += 100.0;
        else if (state.hasDownloader)
            sum += state.percentage;
    }
    return qMin(int(sum / products.size()), 100);
}

QString statusLine(const QString &product, const ProductState &state)
{
    // Not translated: the catalogue holds no entry for these lines.
    if (state.completed)
        return QStringLiteral("%1: Complete").arg(product);
    if (state.hasDownloader && state.downloading)
        return QStringLiteral("%1: %2%").arg(product, QString::number(state.percentage));
    if (state.hasDownloader)
        return QStringLiteral("%1: Preparing").arg(product);
    return QStringLiteral("%1: Waiting").arg(product);
}

} // namespace DownloadFigures
