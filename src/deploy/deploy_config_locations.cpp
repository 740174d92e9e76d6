#include "deploy_tool.h"

#include "config_values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void DeployTool::resolveConfigLocations(const QString &configPath,
                                        const std::function<QString(const QString &)> &fileText)
{
    const QString folder = QFileInfo(configPath).absolutePath();

    // An installer named by the file, and the digest its copy must match.
    const auto installer = [&](const QString &key, const QString &digestKey, QString &member) {
        const QString text = fileText(key);
        if (!text.isEmpty()) {
            QString problem;
            if (const std::optional<QString> resolved = ConfigValues::resolvePath(folder, text, true, &problem)) {
                member = *resolved;
            } else {
                m_configProblems << QStringLiteral("%1 in %2 is refused: %3")
                                        .arg(key, QDir::toNativeSeparators(configPath), problem);
            }
        }
        const QString digest = fileText(digestKey);
        if (digest.isEmpty() || member.isEmpty())
            return;
        // An installer the file vouches for with a digest must be there.
        m_configInstallers << member;
        if (const std::optional<QString> md5 = ConfigValues::parseMd5(digest))
            expectedMd5.insert(member, *md5);
        else
            m_configProblems << QStringLiteral("Malformed %1 for %2 in %3: %4")
                                    .arg(digestKey, QDir::toNativeSeparators(member),
                                         QDir::toNativeSeparators(configPath), digest);
    };
    for (const Products::Product &product : Products::all())
        installer(product.pathKey, product.digestKey, installerPathSetting(product.id));
    // The plug-in list came from the file only when its first key is there.
    if (!fileText(QStringLiteral("pluginPath1")).isEmpty()) {
        for (int n = 1; n <= pluginPaths.size(); ++n)
            installer(QStringLiteral("pluginPath%1").arg(n), QStringLiteral("pluginMd5%1").arg(n), pluginPaths[n - 1]);
    }
    // The folders (installation, workspace, logs) are places on the machine
    // that runs the installers, not beside the file: they stay as written,
    // and a relative one is refused by the format check as on the command line.
}

bool DeployTool::checkConfigLocations()
{
    for (const QString &problem : qAsConst(m_configProblems)) {
        logError(problem);
        return false;
    }
    // A missing installer that the file names is a broken copy of a folder,
    // found before anything runs rather than half way through.
    for (const QString &installer : qAsConst(m_configInstallers)) {
        if (!QFileInfo(installer).isFile()) {
            logError(QStringLiteral("Installer not found: %1").arg(QDir::toNativeSeparators(installer)));
            return false;
        }
    }
    return true;
}
