#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace sensors_analytics {

// Properties of one record. Keys are identifiers (a letter, "_" or "$", then
// letters, digits, "_" or "$") of at most kMaxKeyLength characters; texts are
// valid UTF-8 of at most kMaxTextBytes bytes; numbers are finite. A property
// that breaks a rule is left out and its setter returns false. Setting a key
// again replaces its value.
class PropertiesNode final
{
public:
    using Value = std::variant<std::string, bool, std::int64_t, double>;

    bool setString(const std::string &key, const std::string &value);
    bool setBool(const std::string &key, bool value);
    bool setInteger(const std::string &key, std::int64_t value);
    bool setDouble(const std::string &key, double value);

    std::size_t size() const { return m_values.size(); }
    bool contains(const std::string &key) const { return m_values.count(key) != 0; }
    const std::map<std::string, Value> &values() const { return m_values; }

    static bool isValidKey(const std::string &key);
    static bool isValidText(const std::string &text);

    static constexpr std::size_t kMaxKeyLength = 100;
    static constexpr std::size_t kMaxTextBytes = 8192;

private:
    bool set(const std::string &key, Value value);

    std::map<std::string, Value> m_values;
};

} // namespace sensors_analytics
