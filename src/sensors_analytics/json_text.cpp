/*
 * Writes property values as compact JSON by appending to a string the caller owns. An object is
 * written entry by entry, each key through appendJsonString and each value through
 * appendJsonValue, which picks the spelling by the type the variant holds. Nothing here reports an
 * error, so values must already meet the rules of PropertiesNode.
 */
#include "json_text.h"

#include <charconv>

namespace sensors_analytics {

void appendJsonString(std::string &out, const std::string &text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and wrongly fall under
        // the c < 0x20 test.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void appendJsonValue(std::string &out, const PropertiesNode::Value &value)
{
    if (const auto *text = std::get_if<std::string>(&value)) {
        appendJsonString(out, *text);
    } else if (const auto *flag = std::get_if<bool>(&value)) {
        out += *flag ? "true" : "false";
    } else {
        // An int64 needs at most 20 characters and the shortest form of a double at most 24, so
        // to_chars cannot run out of room. It ignores the locale, so the decimal point is always
        // ".".
        char buffer[64];
        const auto *integer = std::get_if<std::int64_t>(&value);
        const auto result = integer ? std::to_chars(buffer, buffer + sizeof buffer, *integer)
                                    : std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(value));
        out.append(buffer, result.ptr);
    }
}

// Keys come out in the map's sorted order and cannot repeat; an empty map gives "{}".
void appendJsonObject(std::string &out, const ValueMap &values)
{
    out += '{';
    bool first = true;
    for (const auto &[key, value] : values) {
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        appendJsonValue(out, value);
    }
    out += '}';
}

} // namespace sensors_analytics
