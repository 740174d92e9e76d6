/*
 * Reads and writes single registry values, translating between UTF-8 text or numbers and the
 * UTF-16 names and raw bytes Windows stores. A read fetches the bytes with their type first and
 * interprets them afterwards. A write encodes everything before it touches the registry, so input
 * that cannot be converted creates no key. Failures come back as an empty optional or false,
 * without the cause.
 */
#include "platform.h"
#include "platform_win32_text.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace platform {

namespace {

HKEY rootOf(Hive hive)
{
    return hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Sole owner of an opened key, closed on every return path. Copying is deleted because two owners
// would close the same key twice.
class KeyHandle final
{
public:
    KeyHandle() = default;
    ~KeyHandle()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    KeyHandle(const KeyHandle &) = delete;
    KeyHandle &operator=(const KeyHandle &) = delete;

    // Overwrites the handle without closing a key already held, so use it for one open call per
    // object.
    HKEY *out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

struct RawValue
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The size of a value can change between the two calls; ask again then.
std::optional<RawValue> queryValue(HKEY key, const std::wstring &name)
{
    RawValue value;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    // Only ERROR_MORE_DATA earns another pass; other errors end the loop. If a value grows from 10
    // to 24 bytes after the size query, the read reports 24 and the next pass offers a buffer of
    // that size.
    for (int attempt = 0; attempt < 4 && status == ERROR_SUCCESS; ++attempt) {
        // Never a null buffer: with one, a value that grew meanwhile would
        // report success and its new size, and no data.
        value.data.resize(size > 0 ? size : 1);
        DWORD got = size;
        status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &got);
        if (status == ERROR_SUCCESS) {
            // Cut back to what was really stored: an empty value was read into a one-byte buffer
            // and ends with no data.
            value.data.resize(got);
            return value;
        }
        if (status == ERROR_MORE_DATA) {
            size = got;
            status = ERROR_SUCCESS;
        }
    }
    return std::nullopt;
}

// Like the registry editor, a text ends at its first NUL, terminated or not.
std::string textOf(const std::vector<BYTE> &data)
{
    // The division drops an odd last byte, so 7 bytes give 3 characters.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    text.resize(wcsnlen(text.c_str(), text.size()));
    return win32::narrow(text);
}

// A type not handled here, or a number whose data has the wrong size, leaves the value as
// default-constructed. REG_EXPAND_SZ text keeps its %NAME% references unexpanded.
RegistryValue toContract(const RawValue &raw)
{
    RegistryValue value;
    switch (raw.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        value.type = RegistryValue::Type::Text;
        value.text = textOf(raw.data);
        break;
    case REG_DWORD:
        if (raw.data.size() == sizeof(DWORD)) {
            DWORD n = 0;
            std::memcpy(&n, raw.data.data(), sizeof n);
            value.type = RegistryValue::Type::Number;
            // Through the unsigned DWORD, 0xFFFFFFFF arrives as 4294967295 and not as -1.
            value.number = n;
        }
        break;
    case REG_QWORD:
        if (raw.data.size() == sizeof(std::int64_t)) {
            value.type = RegistryValue::Type::Number;
            std::memcpy(&value.number, raw.data.data(), sizeof value.number);
        }
        break;
    default:
        break;
    }
    return value;
}

} // namespace

// An empty name reads the key's default value, while an empty key path is refused. A value of an
// unhandled type still counts as found.
std::optional<RegistryValue> readRegistryValue(Hive hive, const std::string &keyPath, const std::string &name)
{
    const std::optional<std::wstring> key = win32::widen(keyPath);
    const std::optional<std::wstring> valueName = win32::widen(name);
    if (!key || key->empty() || !valueName)
        return std::nullopt;
    KeyHandle handle;
    if (RegOpenKeyExW(rootOf(hive), key->c_str(), 0, KEY_QUERY_VALUE, handle.out()) != ERROR_SUCCESS)
        return std::nullopt;
    const std::optional<RawValue> raw = queryValue(handle.get(), *valueName);
    if (!raw)
        return std::nullopt;
    return toContract(*raw);
}

bool writeRegistryValue(Hive hive, const std::string &keyPath, const std::string &name,
                        const RegistryValue &value)
{
    const std::optional<std::wstring> key = win32::widen(keyPath);
    const std::optional<std::wstring> valueName = win32::widen(name);
    if (!key || key->empty() || !valueName || value.type == RegistryValue::Type::Other)
        return false;

    DWORD type = REG_SZ;
    std::vector<BYTE> data;
    if (value.type == RegistryValue::Type::Text) {
        const std::optional<std::wstring> text = win32::widen(value.text);
        if (!text)
            return false;
        // The stored size includes the terminator: "ab" takes 3 characters, 6 bytes.
        const std::size_t bytes = (text->size() + 1) * sizeof(wchar_t);
        data.resize(bytes);
        std::memcpy(data.data(), text->c_str(), bytes);
    } else if (value.number >= 0 && value.number <= 0xFFFFFFFFLL) {
        // The common small numbers (flags, counters) as REG_DWORD, which
        // every reader understands; the rest keeps its full width.
        type = REG_DWORD;
        const DWORD n = static_cast<DWORD>(value.number);
        data.resize(sizeof n);
        std::memcpy(data.data(), &n, sizeof n);
    } else {
        // Negative numbers and those from 0x100000000 up need all 64 bits; -1 as a REG_DWORD would
        // read back as 4294967295.
        type = REG_QWORD;
        data.resize(sizeof value.number);
        std::memcpy(data.data(), &value.number, sizeof value.number);
    }
    // The API takes the length as a DWORD, and the cast below would silently shorten a larger one.
    if (data.size() > 0xFFFFFFFFULL)
        return false;

    KeyHandle handle;
    // Opens the key if it exists and otherwise creates it, missing parents included.
    if (RegCreateKeyExW(rootOf(hive), key->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, handle.out(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(handle.get(), valueName->c_str(), 0, type, data.data(),
                          static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

} // namespace platform
