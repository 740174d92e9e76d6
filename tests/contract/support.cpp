/*
 * Portable helpers for whole-file copy, write and read, hex text and polling. The file helpers
 * treat paths as UTF-8 and report failure through their result instead of throwing filesystem
 * errors.
 */
#include "support.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace contract {

namespace fs = std::filesystem;

bool copyFile(const std::string &from, const std::string &to)
{
    std::error_code error;
    return fs::copy_file(fs::u8path(from), fs::u8path(to), fs::copy_options::overwrite_existing, error);
}

bool writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out.flush());
}

std::string readFile(const std::string &path)
{
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string upperHex(const std::uint8_t *data, std::size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(hex[data[i] >> 4]);
        text.push_back(hex[data[i] & 0x0f]);
    }
    return text;
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

ChildProcess::~ChildProcess()
{
    // Does nothing once waitForExit() has collected the exit code, so a finished child is not
    // killed again.
    kill();
    closeInput();
}

} // namespace contract
