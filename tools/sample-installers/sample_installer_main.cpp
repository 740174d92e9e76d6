#include "sample_installer.h"

#include <QCoreApplication>

// One executable per product; the build names the product and its version.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const SetupExit result =
        runSampleInstaller(QStringLiteral(ZORV_SAMPLE_PRODUCT), QStringLiteral(ZORV_SAMPLE_VERSION),
                           QCoreApplication::arguments().mid(1));
    return static_cast<int>(result);
}
