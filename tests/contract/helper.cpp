// A program the contract tests start.
//   (no arguments)       lives until its standard input closes (at most two
//                        minutes), under whatever file name it was given;
//   --console <marker>   calls platform::attachConsole, then writes
//                        "out:<marker>" to standard output and
//                        "err:<marker>" to standard error.
#include "platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--console") == 0) {
        platform::attachConsole();
        const bool out = std::fprintf(stdout, "out:%s\n", argv[2]) > 0 && std::fflush(stdout) == 0;
        const bool err = std::fprintf(stderr, "err:%s\n", argv[2]) > 0 && std::fflush(stderr) == 0;
        return out && err ? 0 : 1;
    }
    if (argc != 1)
        return 2;

    std::thread([] {
        std::this_thread::sleep_for(std::chrono::minutes(2));
        std::_Exit(3);
    }).detach();
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}
