/*
 * Turns events and identity bindings into JSON records, stages them in a store and uploads them in
 * batches. Recording sends nothing; that waits for flush. A record is complete once built, so
 * later changes to identities or common properties affect only later records.
 */
#include "client.h"

#include "encoding.h"
#include "json_text.h"
#include "sensors_analytics.h"

#include <chrono>
#include <utility>

namespace sensors_analytics {

namespace {

constexpr const char *kLibName = "cpp";
constexpr const char *kLibVersion = "1.0.0";

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Needs a non-empty buffer. The comma is left out right after the opening brace, which is how the
// first field is recognised.
void appendField(std::string &out, const char *key)
{
    if (out.back() != '{')
        out += ',';
    appendJsonString(out, key);
    out += ':';
}

} // namespace

// The store is built from m_config, not from the moved-from parameter, so m_config must be
// declared before m_store in the class.
Client::Client(ClientConfig config)
    : m_config(std::move(config)), m_store(m_config.stagingFilePath, m_config.maxStagedRecords),
      m_random(std::random_device{}())
{
    m_identities[m_config.isLoginId ? Sdk::kLoginIdKey : Sdk::kAnonymousIdKey] = m_config.distinctId;
}

// The built-in identity keys are refused, so a caller cannot replace the entry set by the
// constructor. Binding another key again overwrites its value and stages a new record.
bool Client::bindIdentity(const std::string &key, const std::string &value)
{
    if (key == Sdk::kLoginIdKey || key == Sdk::kAnonymousIdKey || key == Sdk::kDistinctIdKey)
        return false;
    if (!PropertiesNode::isValidKey(key) || value.empty() || value.size() > Sdk::kMaxDistinctIdBytes ||
        !PropertiesNode::isValidText(value))
        return false;
    // Stored before the record is built, so that the binding record already carries the new
    // identity.
    m_identities[key] = value;
    m_store.add(makeRecord("track_id_bind", "$BindID", PropertiesNode()));
    return true;
}

// Replaces the whole earlier set; nothing is merged.
void Client::registerCommonProperties(const PropertiesNode &properties)
{
    m_common = properties;
}

// True means the event was handed to the store, not that it was sent.
bool Client::track(const std::string &eventName, const PropertiesNode &properties)
{
    if (!PropertiesNode::isValidKey(eventName))
        return false;
    m_store.add(makeRecord("track", eventName, properties));
    return true;
}

bool Client::flush(const HttpTimeouts &timeouts, const ProxyResolver &proxyFor)
{
    // Without a server nothing can be sent, so this succeeds only if nothing is waiting.
    if (m_config.serverUrl.empty())
        return m_store.size() == 0;

    while (m_store.size() > 0) {
        const std::vector<std::string> batch = m_store.oldest(Sdk::kMaxBatchRecords);
        std::string json = "[";
        for (const std::string &record : batch) {
            if (json.size() > 1)
                json += ',';
            json += record;
        }
        json += ']';

        const std::optional<std::string> body = uploadFormBody(json);
        if (!body || !postForm(m_config.serverUrl, *body, timeouts, proxyFor))
            return false;
        // Removed only after a successful post, so a failed batch stays staged for the next flush.
        // The last batch may be short, hence its own size and not the limit.
        m_store.removeOldest(batch.size());
    }
    return true;
}

std::string Client::makeRecord(const char *type, const std::string &eventName,
                               const PropertiesNode &properties)
{
    // Later assignments win: event properties override common ones, and the library fields
    // override both.
    ValueMap merged = m_common.values();
    for (const auto &[key, value] : properties.values())
        merged[key] = value;
    merged["$lib"] = std::string(kLibName);
    merged["$lib_version"] = std::string(kLibVersion);
    merged["$is_login_id"] = m_config.isLoginId;

    ValueMap identities;
    for (const auto &[key, value] : m_identities)
        identities[key] = value;

    const ValueMap lib = {{"$lib", std::string(kLibName)},
                          {"$lib_method", std::string("code")},
                          {"$lib_version", std::string(kLibVersion)}};

    std::string out = "{";
    appendField(out, "_track_id");
    // The mask keeps 31 bits, so the id lies between 0 and 2147483647 and is never negative.
    appendJsonValue(out, static_cast<std::int64_t>(m_random() & 0x7FFFFFFF));
    appendField(out, "distinct_id");
    appendJsonString(out, m_config.distinctId);
    if (m_config.isLoginId) {
        appendField(out, "login_id");
        appendJsonString(out, m_config.distinctId);
    }
    appendField(out, "event");
    appendJsonString(out, eventName);
    appendField(out, "identities");
    appendJsonObject(out, identities);
    appendField(out, "lib");
    appendJsonObject(out, lib);
    appendField(out, "properties");
    appendJsonObject(out, merged);
    appendField(out, "time");
    appendJsonValue(out, nowMs());
    appendField(out, "type");
    appendJsonString(out, type);
    out += '}';
    return out;
}

} // namespace sensors_analytics
