/*
 * Implements the platform half of the helpers with POSIX calls and OpenSSL's SHA-1. Registry
 * values are JSON files below folders named by environment variables. A child process gets a pipe
 * as standard input, and the test keeps the write end, so closing it is how a child is told to
 * finish. m_running stays true until the child has been reaped, by waitForExit() or by kill().
 */
#include "support.h"

#include <openssl/sha.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace contract {

namespace fs = std::filesystem;

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string makeTempDir(const std::string &label)
{
    static std::atomic<int> counter{0};
    // The process id separates concurrent runs and the counter separates calls within one run:
    // "label-1234-0", then "label-1234-1".
    const fs::path dir = fs::temp_directory_path() /
                         (label + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    return dir.string();
}

std::string programDir()
{
    char buffer[PATH_MAX] = {};
    // readlink() writes no terminator, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? fs::path(std::string(buffer, static_cast<std::size_t>(length))).parent_path().string()
                      : std::string();
}

std::string programFile(const std::string &baseName)
{
    return baseName;
}

namespace {

// The Linux registry stand-in keeps one JSON file per key below the hive's
// root folder, which the runner points into its temporary folder.
fs::path keyFile(platform::Hive hive, const std::string &keyPath)
{
    fs::path file =
        env(hive == platform::Hive::CurrentUser ? "ZORV_REGISTRY_USER_ROOT" : "ZORV_REGISTRY_MACHINE_ROOT");
    std::string part;
    std::istringstream parts(keyPath);
    // Each backslash starts a folder level: key "A\B" below root "/r" becomes "/r/A/B.json".
    while (std::getline(parts, part, '\\'))
        file /= part;
    return file.string() + ".json";
}

} // namespace

bool writeForeignValue(platform::Hive hive, const std::string &keyPath, const std::string &name)
{
    // An empty root would give a relative path and put the file in the current directory.
    if (env("ZORV_REGISTRY_USER_ROOT").empty() || env("ZORV_REGISTRY_MACHINE_ROOT").empty())
        return false;
    const fs::path file = keyFile(hive, keyPath);
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    // An array is neither text nor number. The whole file is replaced, so values already stored
    // under this key are lost.
    return writeFile(file.string(), "{\"" + name + "\": [1, 2, 3]}");
}

void removeRegistryKey(platform::Hive, const std::string &)
{
    // The runner's temporary hive roots go away with it.
}

std::string thumbprint(const std::vector<std::uint8_t> &der)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), digest);
    return upperHex(digest, sizeof digest);
}

bool runningUnderWine()
{
    return false;
}

bool ChildProcess::start(const std::string &program, const std::vector<std::string> &arguments, Output output,
                         const std::string &outputFile)
{
    if (output == Output::None)
        return false;
    int pipeEnds[2];
    // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
    // open and never see its end. The copy made by dup2 below does not carry the flag.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
    if (output == Output::ToFile) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Actions run in the order they were added, so standard output is the file by now. Sharing
        // one open file also shares the offset, so the two streams don't overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int status = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[0]);
    if (status != 0) {
        close(pipeEnds[1]);
        return false;
    }
    m_id = pid;
    m_input = pipeEnds[1];
    m_running = true;
    return true;
}

void ChildProcess::closeInput()
{
    if (m_input >= 0) {
        close(static_cast<int>(m_input));
        m_input = -1;
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (!m_running)
        return std::nullopt;
    int status = 0;
    // With WNOHANG waitpid() returns 0 while the child runs, so polling goes on. The call that
    // returns the id also reaps the child.
    const bool ended = waitFor(
        [&] { return waitpid(static_cast<pid_t>(m_id), &status, WNOHANG) == static_cast<pid_t>(m_id); },
        timeout);
    if (!ended)
        return std::nullopt;
    m_running = false;
    // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::kill()
{
    if (!m_running)
        return;
    ::kill(static_cast<pid_t>(m_id), SIGKILL);
    // Reaps the child so that no zombie is left behind.
    waitpid(static_cast<pid_t>(m_id), nullptr, 0);
    m_running = false;
}

} // namespace contract
