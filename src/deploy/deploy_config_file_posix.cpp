/*
 * Makes group and key names match only in exactly the same case.
 */
#include "deploy_config_file.h"

Qt::CaseSensitivity DeployConfigFile::nameCase()
{
    return Qt::CaseSensitive;
}
