#pragma once

#include <QString>

#include <cerrno>
#include <cstring>

// The small pieces every private file and folder operation uses to answer
// "no, because ...".
namespace FailureReason {

// Stores the reason when the caller asked for one, and answers false.
inline bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

// The C library's text for the last failed call.
inline QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace FailureReason
