/*
 * Converts text between UTF-8 and UTF-16, strictly on the way into Windows and leniently on the
 * way out. Both directions call the API twice, first for the length and then for the data, and the
 * path helpers add the slash exchange on top.
 */
#include "platform_win32_text.h"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace platform::win32 {

std::optional<std::wstring> widen(const std::string &utf8)
{
    // The API treats a zero length as an error, so empty text is answered here. It succeeds, and
    // callers that need content must test for it.
    if (utf8.empty())
        return std::wstring();
    // A NUL would end the text early on the Windows side: another path, another name.
    if (utf8.size() > INT_MAX || utf8.find('\0') != std::string::npos)
        return std::nullopt;
    const int inLength = static_cast<int>(utf8.size());
    // With an explicit input length no terminator is counted: the two bytes of "é" give a length
    // of 1.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, wide.data(), length) !=
        length)
        return std::nullopt;
    return wide;
}

// The text needs no terminator. Null, zero length and a failed conversion all give an empty
// string.
std::string narrow(const wchar_t *text, std::size_t length)
{
    if (!text || length == 0 || length > INT_MAX)
        return {};
    const int inLength = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, inLength, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, inLength, utf8.data(), size, nullptr, nullptr) != size)
        return {};
    return utf8;
}

std::string narrow(const std::wstring &text)
{
    return narrow(text.data(), text.size());
}

std::optional<std::wstring> nativePath(const std::string &utf8Path)
{
    std::optional<std::wstring> path = widen(utf8Path);
    if (path)
        std::replace(path->begin(), path->end(), L'/', L'\\');
    return path;
}

std::string contractPath(const std::wstring &nativePath)
{
    std::string path = narrow(nativePath);
    // Replacing single bytes cannot damage other characters, as UTF-8 never uses the backslash
    // byte inside a longer sequence.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace platform::win32
