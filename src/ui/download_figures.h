#pragma once

#include <QList>
#include <QString>

// Figures of the progress page, kept apart from the widgets so that they can
// be checked directly.
namespace DownloadFigures {

// "1.5 KB": one decimal, units B, KB, MB, GB and TB with a factor of 1024.
QString formatFileSize(qint64 bytes);

// One product of a download run as the progress page sees it.
struct ProductState
{
    bool completed = false;
    bool hasDownloader = false;
    bool downloading = false;
    int percentage = 0; // the downloader's last percentage
};

// The run's average: a completed product counts 100, one without a
// downloader 0. Truncated, at most 100; 0 for a run without products.
int overallPercentage(const QList<ProductState> &products);

// "ZorvRender: 40%", "ZorvRender: Complete", "...: Preparing" or
// "...: Waiting".
QString statusLine(const QString &product, const ProductState &state);

} // namespace DownloadFigures
