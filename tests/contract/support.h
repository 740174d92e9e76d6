#pragma once

// What the contract tests need from the system beside the contract itself,
// one implementation per platform (support_posix.cpp, support_win32.cpp)
// beside the portable part (support.cpp).
// Texts are UTF-8, paths use forward slashes, as in the contract.

#include "platform.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace contract {

// The variable's value; empty when it is not set.
std::string env(const char *name);

// A fresh directory below the system's temporary folder.
std::string makeTempDir(const std::string &label);
// The folder that holds the test executable and its helper programs.
std::string programDir();
// File name of a program built beside the tests ("contract_helper" gives
// "contract_helper.exe" on Windows).
std::string programFile(const std::string &baseName);
bool copyFile(const std::string &from, const std::string &to);
bool writeFile(const std::string &path, const std::string &content);
std::string readFile(const std::string &path);

// A value of a type the contract calls Other (binary data).
bool writeForeignValue(platform::Hive hive, const std::string &keyPath, const std::string &name);
void removeRegistryKey(platform::Hive hive, const std::string &keyPath);

// SHA-1 of a DER certificate as 40 upper-case hex digits, computed the way
// the platform does it (CERT_SHA1_HASH_PROP_ID on Windows).
std::string thumbprint(const std::vector<std::uint8_t> &der);
// Two upper-case hex digits per byte.
std::string upperHex(const std::uint8_t *data, std::size_t size);

bool runningUnderWine();

// Polls until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

class ChildProcess final
{
public:
    enum class Output
    {
        Inherited,
        ToFile,
        None
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Standard input is a pipe held by the test; with Output::ToFile standard
    // output and error both go to outputFile; Output::None starts the child
    // without standard handles (Windows only).
    bool start(const std::string &program, const std::vector<std::string> &arguments,
               Output output = Output::Inherited, const std::string &outputFile = {});
    std::int64_t id() const { return m_id; }
    void closeInput();
    // The exit code, or nothing when the child is still running at the end.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    void kill();

    std::int64_t m_id = 0;
    std::intptr_t m_process = 0; // Windows process handle
    std::intptr_t m_input = -1;  // write end of the input pipe
    bool m_running = false;
};

} // namespace contract
