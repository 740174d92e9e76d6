/*
 * Implements the platform half of the helpers with the Windows API. Texts are converted from UTF-8
 * to UTF-16 on the way into wide calls and back on the way out, and returned folders get forward
 * slashes. A started child is represented by its process handle and the write end of its input
 * pipe, both owned by ChildProcess. The process handle is closed by whichever comes first, a
 * successful waitForExit() or kill(), and m_running records that this has happened.
 */
#include "support.h"

#include <windows.h>

#include <wincrypt.h>

#include <atomic>
#include <filesystem>

namespace contract {

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string &utf8)
{
    // The conversion call rejects a length of zero, so empty text has to return early.
    if (utf8.empty())
        return {};
    // The first call only measures. Because the length is passed explicitly, no terminator is
    // counted or written.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
    return text;
}

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::string slashed(std::string path)
{
    for (char &c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

HKEY rootOf(platform::Hive hive)
{
    return hive == platform::Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// The command line of CreateProcessW, quoted the way the C runtime splits it.
std::wstring quoted(const std::wstring &argument)
{
    // Quotes are added even when not needed, so empty arguments and ones with spaces stay whole.
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote. There each is doubled and one more escapes
        // the quote, so one backslash and a quote become three backslashes and a quote; elsewhere
        // the count is unchanged.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

} // namespace

std::string env(const char *name)
{
    // The wide lookup keeps characters that the active code page cannot hold.
    const wchar_t *value = _wgetenv(wide(name).c_str());
    return value ? utf8(value) : std::string();
}

std::string makeTempDir(const std::string &label)
{
    static std::atomic<int> counter{0};
    const fs::path dir =
        fs::temp_directory_path() /
        fs::u8path(label + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    return slashed(dir.u8string());
}

std::string programDir()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        // A truncated path returns the full buffer size, so only a smaller length proves that it
        // fitted. Otherwise the buffer doubles, from 260 to 520 and so on.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return slashed(fs::path(buffer).parent_path().u8string());
}

std::string programFile(const std::string &baseName)
{
    return baseName + ".exe";
}

bool writeForeignValue(platform::Hive hive, const std::string &keyPath, const std::string &name)
{
    HKEY key = nullptr;
    // Opens the key or creates it together with its missing parents.
    if (RegCreateKeyExW(rootOf(hive), wide(keyPath).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const BYTE data[] = {1, 2, 3};
    const bool written =
        RegSetValueExW(key, wide(name).c_str(), 0, REG_BINARY, data, sizeof data) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

void removeRegistryKey(platform::Hive hive, const std::string &keyPath)
{
    RegDeleteTreeW(rootOf(hive), wide(keyPath).c_str());
    // The tree call may have removed the key already; this one then fails, and its result is
    // ignored.
    RegDeleteKeyW(rootOf(hive), wide(keyPath).c_str());
}

std::string thumbprint(const std::vector<std::uint8_t> &der)
{
    // Bytes that do not parse as a certificate give null, and the caller gets empty text.
    const CERT_CONTEXT *certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (!certificate)
        return {};
    BYTE hash[20];
    DWORD size = sizeof hash;
    const bool ok =
        CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size) && size == 20;
    CertFreeCertificateContext(certificate);
    if (!ok)
        return {};
    return upperHex(hash, sizeof hash);
}

bool runningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool ChildProcess::start(const std::string &program, const std::vector<std::string> &arguments, Output output,
                         const std::string &outputFile)
{
    // Lets the child inherit the handles created with this structure.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE inputRead = nullptr;
    HANDLE inputWrite = nullptr;
    HANDLE outputHandle = nullptr;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    const bool withHandles = output != Output::None;
    if (withHandles) {
        if (!CreatePipe(&inputRead, &inputWrite, &inheritable, 0))
            return false;
        // The child must not inherit the write end: holding it, the child would never see its
        // input end after closeInput().
        SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
        if (output == Output::ToFile) {
            outputHandle =
                CreateFileW(wide(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (outputHandle == INVALID_HANDLE_VALUE) {
                CloseHandle(inputRead);
                CloseHandle(inputWrite);
                return false;
            }
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputRead;
        // Without an output file the child gets the test's own streams. All three handles must be
        // set once STARTF_USESTDHANDLES is used.
        startup.hStdOutput = outputHandle ? outputHandle : GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = outputHandle ? outputHandle : GetStdHandle(STD_ERROR_HANDLE);
    }

    // The program comes first because the child counts it as argv[0]. CreateProcessW may modify
    // this buffer, so it has to be writable.
    std::wstring commandLine = quoted(wide(program));
    for (const std::string &argument : arguments)
        commandLine += L" " + quoted(wide(argument));
    PROCESS_INFORMATION info = {};
    // With Output::None nothing is inherited, and DETACHED_PROCESS keeps the child off the test's
    // console.
    const BOOL started =
        CreateProcessW(wide(program).c_str(), commandLine.data(), nullptr, nullptr, withHandles,
                       withHandles ? 0 : DETACHED_PROCESS, nullptr, nullptr, &startup, &info);
    // The child has its own copies by now, so the test's are closed whether or not the start
    // succeeded.
    if (inputRead)
        CloseHandle(inputRead);
    if (outputHandle)
        CloseHandle(outputHandle);
    if (!started) {
        if (inputWrite)
            CloseHandle(inputWrite);
        return false;
    }
    CloseHandle(info.hThread);
    m_process = reinterpret_cast<std::intptr_t>(info.hProcess);
    m_input = inputWrite ? reinterpret_cast<std::intptr_t>(inputWrite) : -1;
    m_id = info.dwProcessId;
    m_running = true;
    return true;
}

void ChildProcess::closeInput()
{
    if (m_input != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(m_input));
        m_input = -1;
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (!m_running)
        return std::nullopt;
    const HANDLE process = reinterpret_cast<HANDLE>(m_process);
    // On a timeout the handle and m_running are left as they are, so the caller can wait again.
    if (WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    m_process = 0;
    m_running = false;
    return static_cast<int>(code);
}

void ChildProcess::kill()
{
    if (!m_running)
        return;
    const HANDLE process = reinterpret_cast<HANDLE>(m_process);
    TerminateProcess(process, 1);
    // Termination is asynchronous. Waiting, for at most five seconds, lets the child be gone
    // before the test goes on to delete its files.
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
    m_process = 0;
    m_running = false;
}

} // namespace contract
