#include "font_warm_up.h"

// Windows lists its fonts through GDI, which Qt does when the first font is
// used; nothing of it is done ahead.

struct FontWarmUp::Work
{
};

FontWarmUp::FontWarmUp() = default;
FontWarmUp::~FontWarmUp() = default;

void FontWarmUp::applicationReady() {}

void FontWarmUp::waitForConfiguration() {}
