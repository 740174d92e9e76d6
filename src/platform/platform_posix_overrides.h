#pragma once

#include "zorv_overrides.h"

#include <cstdlib>
#include <string>

namespace platform {

// The stand-in's folders (registry roots, drives, Program Files) move for
// tests and the demo through environment variables; only a build with
// ZORV_RUNTIME_OVERRIDES reads them, since an elevated tool must not let the
// caller's environment say where the machine's records lie.
inline std::string runtimeOverride(const char *name)
{
#if ZORV_RUNTIME_OVERRIDES
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
#else
    (void)name;
    return {};
#endif
}

} // namespace platform
