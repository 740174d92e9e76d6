#pragma once

#include <string>

namespace sensors_analytics {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string &text);

} // namespace sensors_analytics
