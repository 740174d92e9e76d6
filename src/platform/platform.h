#pragma once

// The operating-system facts the installer needs and Qt does not give.
// Plain C++ on purpose: the Windows backend builds with the mingw-w64 cross
// compiler without Qt. Texts are UTF-8; paths use forward slashes.
// One backend per platform: platform_win32.cpp, platform_posix.cpp.

#include <string>

namespace platform {

// Makes standard output and error reach the console of the parent process,
// creating a console when there is none to attach to.
void attachConsole();

// True when a window can be shown (always on Windows; on Linux when a display
// server is named in the environment).
bool hasDisplay();

} // namespace platform
