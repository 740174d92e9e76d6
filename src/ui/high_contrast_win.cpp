/*
 * Reads the high-contrast flag from Windows; a query that fails counts as off.
 */
#include "high_contrast.h"

#include <windows.h>

bool HighContrast::systemAsks()
{
    HIGHCONTRASTW setting = {};
    setting.cbSize = sizeof(setting);
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(setting), &setting, 0) &&
           (setting.dwFlags & HCF_HIGHCONTRASTON);
}
