#include "platform.h"
#include "platform_posix_overrides.h"

#include <QStandardPaths>
#include <QString>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

std::string envValue(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string userNameOf(uid_t uid)
{
    const passwd *pw = getpwuid(uid);
    return pw && pw->pw_name ? std::string(pw->pw_name) : std::string();
}

} // namespace

void attachConsole()
{
    // Standard output and error already are the terminal of the parent.
}

bool standardErrorIsConsole()
{
    return isatty(STDERR_FILENO) == 1;
}

bool hasDisplay()
{
    return !envValue("DISPLAY").empty() || !envValue("WAYLAND_DISPLAY").empty();
}

std::string headlessQtPlatform()
{
    return "offscreen";
}

std::string shellFolder(ShellFolder folder)
{
    switch (folder) {
    case ShellFolder::RoamingAppData:
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    case ShellFolder::ProgramFiles: {
        // Movable so that tests and the demo keep away from the real /opt.
        const std::string moved = runtimeOverride("ZORV_PROGRAM_FILES");
        return moved.empty() ? std::string("/opt") : moved;
    }
    }
    return {};
}

bool pathsHaveDriveLetters()
{
    return false;
}

std::string profilesFolderName()
{
    return "home";
}

std::string consoleUserName()
{
    // The person at the console is the one who elevated, when someone did.
    const std::string sudoUser = envValue("SUDO_USER");
    if (!sudoUser.empty())
        return sudoUser;
    const std::string pkexecUid = envValue("PKEXEC_UID");
    if (!pkexecUid.empty()) {
        char *end = nullptr;
        const unsigned long uid = std::strtoul(pkexecUid.c_str(), &end, 10);
        if (end && *end == '\0')
            return userNameOf(static_cast<uid_t>(uid));
    }
    return userNameOf(geteuid());
}

std::uint16_t userDefaultLanguageId()
{
    constexpr std::uint16_t chineseSimplified = 0x0804;
    constexpr std::uint16_t englishUnitedStates = 0x0409;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string locale = envValue(name);
        if (!locale.empty())
            return locale.rfind("zh", 0) == 0 ? chineseSimplified : englishUnitedStates;
    }
    return englishUnitedStates;
}

bool allowSetForeground(std::int64_t processId)
{
    // Any process may raise its own windows on Linux.
    return processId > 0;
}

} // namespace platform
