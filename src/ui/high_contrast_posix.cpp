#include "high_contrast.h"

#include <QByteArray>

bool HighContrast::systemAsks()
{
    // "HighContrast", "HighContrastInverse", optionally with ":dark".
    return qgetenv("GTK_THEME").toLower().startsWith("highcontrast");
}
