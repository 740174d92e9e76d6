#pragma once

// Conversions at the boundary of the Windows backend: the contract speaks
// UTF-8 with forward slashes, Windows speaks UTF-16 with backslashes.

#include <optional>
#include <string>

namespace platform::win32 {

// Nothing when the text is not valid UTF-8 or holds a NUL.
std::optional<std::wstring> widen(const std::string &utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(const wchar_t *text, std::size_t length);
std::string narrow(const std::wstring &text);

std::optional<std::wstring> nativePath(const std::string &utf8Path);
std::string contractPath(const std::wstring &nativePath);

} // namespace platform::win32
