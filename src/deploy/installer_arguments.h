#pragma once

#include "product_table.h"

#include <QString>
#include <QStringList>
#include <QVector>

class DeployTool;

// Argument lists handed to the product installers, built from a product's
// row of the product table and the engine's settings. The install-source
// argument is decided by the runner, not here.
namespace InstallerArguments {

QStringList build(const QVector<Products::Argument> &arguments, const DeployTool &tool, const QString &installPath);

inline const QString kInstallSource = QStringLiteral("-installSource=setup");

} // namespace InstallerArguments
