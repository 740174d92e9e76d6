/*
 * Parses each trimmed reading and passes on a number from 0 to 100 that differs from the one
 * before.
 */
#include "progress_tracker.h"

std::optional<int> ProgressTracker::take(const QString &content)
{
    const QString text = content.trimmed();
    if (text.isEmpty())
        return std::nullopt;

    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok && value == m_last)
        return std::nullopt;
    // Numbers out of range are remembered too; after text such as "abc", a reading of 0 counts as
    // a repeat.
    m_last = ok ? value : 0;
    if (!ok || value < 0 || value > 100)
        return std::nullopt;
    return value;
}
