#pragma once

#include <QString>
#include <QStringList>

// Exit codes of the sample installers.
enum class SetupExit : int
{
    Installed = 0,
    BadArguments = 2,
    EulaNotAccepted = 3,
    NotSilent = 4,
    InstallFailed = 5,
};

// Installs one sample product as its real installer would towards the
// deployment engine: reads the argument list, writes the progress file over
// ZORV_SAMPLE_INSTALL_MS milliseconds (3000 by default), installs the
// product's program and its product.ini, writes the product's records and
// logs to "<logPath>/<productId>_setup.log" (the temporary folder's
// "ZorvLogs" when no log path is given). When ZORV_SAMPLE_INSTALL_FAIL names
// the product ("ZorvRender"), it stops half way with InstallFailed, so that a
// demo can show a failed installation.
SetupExit runSampleInstaller(const QString &productId, const QString &version, const QStringList &arguments);
