#pragma once

#include <QString>
#include <QStringList>

// One DownloadManager per product, all started at once into the same target
// folder (each product has a folder of its own there), against the service
// that ZORV_SERVICE_URL names. Runs its own event loop until every downloader
// has finished.
struct DownloadRun
{
    bool ok = false;
    double total = -1;    // lookup, transfer and verification of all
    double transfer = -1; // first request of a file to the last byte of the last
    double cpu = -1;      // processor time of this process meanwhile, all threads
};

DownloadRun runDownloads(const QStringList &products, const QString &target);

// The same as one line "transfer=<s> total=<s> cpu=<s>" and back, for a
// child process that reports to the bench.
QString toLine(const DownloadRun &run);
DownloadRun fromLine(const QString &line);
