#include "platform.h"

#include <cstdlib>

namespace platform {

void attachConsole()
{
    // Standard output and error already are the terminal of the parent.
}

bool hasDisplay()
{
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

} // namespace platform
