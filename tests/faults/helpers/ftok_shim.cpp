// Preloaded into the executable by a test: every existing file turns into the
// System V key given in ZORV_TEST_FTOK_KEY, as if each new key file had been
// given the inode of one that is gone. Without that variable it computes what
// the C library does.
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/stat.h>

extern "C" key_t ftok(const char *path, int id)
{
    struct stat info;
    if (::stat(path, &info) != 0)
        return key_t(-1);
    if (const char *key = std::getenv("ZORV_TEST_FTOK_KEY"))
        return key_t(std::strtol(key, nullptr, 0));
    return key_t((info.st_ino & 0xffff) | ((info.st_dev & 0xff) << 16) | ((unsigned(id) & 0xff) << 24));
}
