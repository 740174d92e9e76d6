#pragma once

#include <QList>
#include <QtGlobal>

// Progress figures of a running transfer.
namespace TransferMath {

constexpr int kSpeedSamplesKept = 5;

// Whole percent, rounded down; keeps the previous value while the total is
// unknown (0 or -1).
int percentage(qint64 bytesReceived, qint64 bytesTotal, int previous);

// Adds one per-second sample, keeps the newest kSpeedSamplesKept and returns
// their average (integer division).
qint64 addSpeedSample(QList<qint64> &samples, qint64 sample);

// Seconds left at the given speed; 0 when it cannot be told.
qint64 remainingSeconds(qint64 bytesReceived, qint64 bytesTotal, qint64 bytesPerSecond);

} // namespace TransferMath
