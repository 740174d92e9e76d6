/*
 * Checks properties before they are stored, so that the map only ever holds valid keys and values.
 * Each public setter tests what is special to its type, then hands over to set, which tests the
 * key and stores. A refused call leaves the map as it was.
 */
#include "properties_node.h"

#include "utf8.h"

#include <cmath>
#include <utility>

namespace sensors_analytics {

namespace {

bool isKeyStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool isKeyPart(char c)
{
    return isKeyStart(c) || (c >= '0' && c <= '9');
}

} // namespace

bool PropertiesNode::isValidKey(const std::string &key)
{
    // The size is in bytes, which equals characters here because the loop below admits ASCII only.
    // The empty test must come first, as front() needs a character.
    if (key.empty() || key.size() > kMaxKeyLength || !isKeyStart(key.front()))
        return false;
    for (char c : key) {
        if (!isKeyPart(c))
            return false;
    }
    return true;
}

bool PropertiesNode::isValidText(const std::string &text)
{
    return text.size() <= kMaxTextBytes && isValidUtf8(text);
}

bool PropertiesNode::setString(const std::string &key, const std::string &value)
{
    return isValidText(value) && set(key, value);
}

bool PropertiesNode::setBool(const std::string &key, bool value)
{
    return set(key, value);
}

bool PropertiesNode::setInteger(const std::string &key, std::int64_t value)
{
    return set(key, value);
}

bool PropertiesNode::setDouble(const std::string &key, double value)
{
    // JSON has no spelling for NaN or the infinities.
    return std::isfinite(value) && set(key, value);
}

bool PropertiesNode::set(const std::string &key, Value value)
{
    if (!isValidKey(key))
        return false;
    // An existing key may change its type as well, since the whole variant is replaced.
    m_values[key] = std::move(value);
    return true;
}

} // namespace sensors_analytics
