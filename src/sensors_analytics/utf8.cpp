/*
 * Checks text in one pass, decoding each multi-byte sequence to its code point to judge the value
 * as well as the bit patterns. Empty text is valid.
 */
#include "utf8.h"

namespace sensors_analytics {

bool isValidUtf8(const std::string &text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80)
            continue;

        int trailing = 0;
        unsigned int cp = 0;
        // The smallest code point that needs this length; anything below it is an overlong form,
        // such as C0 AF for 0x2F.
        unsigned int minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            trailing = 1;
            cp = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            trailing = 2;
            cp = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            trailing = 3;
            cp = lead & 0x07;
            minimum = 0x10000;
        } else {
            // A continuation byte without a lead, or 0xF8 and above.
            return false;
        }

        if (end - p < trailing)
            return false;
        for (int i = 0; i < trailing; ++i) {
            const unsigned char c = *p++;
            if ((c & 0xC0) != 0x80)
                return false;
            // Each trailing byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
    }
    return true;
}

} // namespace sensors_analytics
