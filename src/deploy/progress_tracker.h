#pragma once

#include <QString>

#include <optional>

// Turns successive readings of the progress file into the values worth
// reporting. One tracker serves a whole run, so a value that ended one
// product is not reported again when the next installer starts with it.
class ProgressTracker final
{
public:
    // The value to report for this reading of the file, if any. Content that
    // is not a number resets the last value to 0; an empty reading changes
    // nothing.
    std::optional<int> take(const QString &content);

    int lastValue() const { return m_last; }

private:
    int m_last = -1;
};
