#pragma once

// The operating-system facts the installer needs and Qt does not give.
// Plain C++ on purpose: the Windows backend builds with the mingw-w64 cross
// compiler without Qt. Texts are UTF-8; paths use forward slashes.
// One backend per platform: platform_win32.cpp, platform_posix.cpp.
// Each function reports a bare fact; the rules built on them live in
// SystemUtils.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Makes standard output and error reach the console of the parent process,
// creating a console when there is none to attach to.
void attachConsole();

// True when standard error reaches a console or terminal that shows a line
// rewritten in place, false for a file or a pipe (a log, a deployment system).
bool standardErrorIsConsole();

// True when a window can be shown (always on Windows; on Linux when a display
// server is named in the environment).
bool hasDisplay();

// The Qt platform plugin for command-line mode, which shows no window and so
// must never connect to a display: "offscreen" where the default plugin would
// (X11, Wayland), empty where the default needs none (Windows).
std::string headlessQtPlatform();

enum class Hive { CurrentUser, LocalMachine };

// A registry value with its type. Windows: REG_SZ and REG_EXPAND_SZ are
// Text, REG_DWORD and REG_QWORD are Number, everything else is Other.
struct RegistryValue
{
    enum class Type { Text, Number, Other };
    Type type = Type::Other;
    std::string text;      // Text only
    std::int64_t number = 0; // Number only

    static RegistryValue fromText(std::string value) { return {Type::Text, std::move(value), 0}; }
    static RegistryValue fromNumber(std::int64_t value) { return {Type::Number, {}, value}; }
};

// keyPath uses backslashes, as in "Software\\Zorv Render\\Render".
// Nothing when the key or the value does not exist or cannot be read.
std::optional<RegistryValue> readRegistryValue(Hive hive, const std::string &keyPath, const std::string &name);
// Creates the key when missing. Other is not written (false).
bool writeRegistryValue(Hive hive, const std::string &keyPath, const std::string &name, const RegistryValue &value);

enum class ShellFolder { RoamingAppData, ProgramFiles };

// Empty when the folder cannot be obtained.
std::string shellFolder(ShellFolder folder);

// True where a full path begins with a drive letter ("C:/..."), false where
// it begins with "/".
bool pathsHaveDriveLetters();

// Name of the folder that holds the user profiles right below a drive or the
// file-system root ("Users" on Windows).
std::string profilesFolderName();

// User name of the person at the console; empty when it cannot be told.
std::string consoleUserName();

// The user's default language identifier (a Windows LANGID: primary language
// in the low 10 bits, sub-language above).
std::uint16_t userDefaultLanguageId();

enum class DriveType { Fixed, Other };

struct Drive
{
    std::string root; // ends with "/"
    DriveType type = DriveType::Other;
};

// Every drive root known to the file system, in the order the system lists them.
std::vector<Drive> drives();

// Bytes available to the calling user on the volume of path; nothing when the
// query fails.
std::optional<std::uint64_t> freeBytesAvailable(const std::string &path);

// The executable file name (no directory) of every process on the machine,
// whoever runs it; nothing when the process list cannot be read.
std::optional<std::vector<std::string>> processExecutableNames();

// Lets the process take the foreground window. True on success.
bool allowSetForeground(std::int64_t processId);

enum class SignatureStatus {
    Verified,     // the signature matches the bytes and its signer chains to a trusted root
    NotSigned,    // no embedded signature (or it cannot be parsed)
    BadSignature, // the bytes do not match the signature
    Untrusted,    // the signer's certificate does not chain to a trusted root, or is not for code signing
    Unreadable,   // the file cannot be read
};

struct SignatureFacts
{
    SignatureStatus status = SignatureStatus::NotSigned;
    // DER certificates: the signer's first, then the chain that verification
    // built from it up to the trusted root. Empty unless Verified.
    std::vector<std::vector<std::uint8_t>> signerChain;
};

// Checks the signature embedded in a file. trustBundle names a PEM file of
// trusted roots where the platform keeps no store of its own (ignored on
// Windows).
SignatureFacts embeddedSignature(const std::string &filePath, const std::string &trustBundle);

} // namespace platform
