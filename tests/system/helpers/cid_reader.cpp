// Asks for the client identifier in a process of its own and prints it.
#include "system_utils.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << SystemUtils::getCid() << '\n';
    return 0;
}
