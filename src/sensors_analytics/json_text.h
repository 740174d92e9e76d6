#pragma once

#include "properties_node.h"

#include <map>
#include <string>

namespace sensors_analytics {

// Appends text as a JSON string literal (quotes included). The text must be
// valid UTF-8; it is copied as is apart from the characters JSON escapes.
void appendJsonString(std::string &out, const std::string &text);

using ValueMap = std::map<std::string, PropertiesNode::Value>;

void appendJsonObject(std::string &out, const ValueMap &values);

void appendJsonValue(std::string &out, const PropertiesNode::Value &value);

} // namespace sensors_analytics
