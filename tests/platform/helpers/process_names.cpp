// Prints the executable names that the platform layer sees, one a line, as
// an ordinary user: started by the administrator it first drops to "nobody",
// so that the processes of other users are closed to it.
#include "platform.h"

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

int main()
{
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        const uid_t uid = nobody ? nobody->pw_uid : 65534;
        const gid_t gid = nobody ? nobody->pw_gid : 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
            return 3;
    }
    const auto names = platform::processExecutableNames();
    if (!names)
        return 2;
    for (const std::string &name : *names)
        std::printf("%s\n", name.c_str());
    return 0;
}
