#include "deploy_config_file.h"

// As Qt's INI reader on Windows, and as Windows' own INI files.
Qt::CaseSensitivity DeployConfigFile::nameCase()
{
    return Qt::CaseInsensitive;
}
