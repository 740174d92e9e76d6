/*
 * Declares the client that builds records from identities, common properties and events, keeps
 * them in a RecordStore and uploads them on flush. It declares no lock of its own; Sdk makes each
 * call to it with its own mutex held.
 */
#pragma once

#include "http_post.h"
#include "properties_node.h"
#include "record_store.h"

#include <cstddef>
#include <map>
#include <random>
#include <string>

namespace sensors_analytics {

struct ClientConfig
{
    std::string stagingFilePath;
    std::string serverUrl;
    std::string distinctId;
    bool isLoginId = false;
    // Sdk::init passes 200 for 0 or less, and RecordStore raises a 0 to 1.
    std::size_t maxStagedRecords = 200;
};

// The state behind Sdk: identities, common properties and staged records of
// one distinct ID.
class Client final
{
public:
    explicit Client(ClientConfig config);

    bool bindIdentity(const std::string &key, const std::string &value);
    void registerCommonProperties(const PropertiesNode &properties);
    bool track(const std::string &eventName, const PropertiesNode &properties);
    bool flush(const HttpTimeouts &timeouts, const ProxyResolver &proxyFor = {});

    // Counts records loaded from the staging file too.
    std::size_t stagedCount() const { return m_store.size(); }

private:
    std::string makeRecord(const char *type, const std::string &eventName, const PropertiesNode &properties);

    ClientConfig m_config;
    std::map<std::string, std::string> m_identities;
    PropertiesNode m_common;
    RecordStore m_store;
    std::mt19937 m_random;
};

} // namespace sensors_analytics
