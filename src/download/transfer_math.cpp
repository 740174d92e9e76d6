/*
 * Stateless integer arithmetic for progress display; the caller keeps the previous percentage and
 * the sample list.
 */
#include "transfer_math.h"

namespace TransferMath {

int percentage(qint64 bytesReceived, qint64 bytesTotal, int previous)
{
    if (bytesTotal <= 0)
        return previous;
    // Multiplies before dividing: 50 of 200 bytes gives 5000 / 200 = 25, where 50 / 200 would
    // truncate to 0.
    return static_cast<int>(bytesReceived * 100 / bytesTotal);
}

qint64 addSpeedSample(QList<qint64> &samples, qint64 sample)
{
    samples.append(sample);
    while (samples.size() > kSpeedSamplesKept)
        samples.removeFirst();
    qint64 sum = 0;
    for (const qint64 s : samples)
        sum += s;
    return sum / samples.size();
}

qint64 remainingSeconds(qint64 bytesReceived, qint64 bytesTotal, qint64 bytesPerSecond)
{
    // A zero speed would divide by zero below.
    if (bytesPerSecond == 0 || bytesTotal == 0 || bytesReceived >= bytesTotal)
        return 0;
    return (bytesTotal - bytesReceived) / bytesPerSecond;
}

} // namespace TransferMath
