#include "deploy_tool.h"

// The settings are members named like their options, so each product's
// installer has a member of its own; the product table names the rest.
QString &DeployTool::installerPathSetting(Products::Id product)
{
    switch (product) {
    case Products::Id::Launcher:
        return launcherPath;
    case Products::Id::Render:
        return renderPath;
    case Products::Id::Lite:
        return litePath;
    }
    Q_UNREACHABLE();
}

const QString &DeployTool::installerPathSetting(Products::Id product) const
{
    return const_cast<DeployTool *>(this)->installerPathSetting(product);
}
