// A process with whatever name its file is given. Without arguments it lives
// until its standard input closes (at most two minutes); with
// "--touch <file>" it creates the file and ends.
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--touch") == 0) {
        std::FILE *f = std::fopen(argv[2], "w");
        return f && std::fclose(f) == 0 ? 0 : 1;
    }
    alarm(120);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
