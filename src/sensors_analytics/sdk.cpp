/*
 * Guards one process-wide Client with one mutex and forwards the public calls to it. init creates
 * the client and shutdown destroys it; in between, the calls work on the same object, and without
 * one they return false, 0 or do nothing. Timeouts and the proxy resolver live outside the client,
 * so they can be set before init and outlast shutdown.
 */
#include "sensors_analytics.h"

#include "client.h"

#include <memory>
#include <mutex>

namespace sensors_analytics {

namespace {

std::mutex g_mutex;
// Null means not initialized.
std::unique_ptr<Client> g_client;
HttpTimeouts g_timeouts{Sdk::kDefaultConnectTimeoutMs, Sdk::kDefaultTotalTimeoutMs};
ProxyResolver g_proxyResolver;

} // namespace

bool Sdk::init(const std::string &stagingFilePath, const std::string &serverUrl,
               const std::string &distinctId, bool isLoginId, int maxStagedRecords)
{
    // Tested before the check for a running client, so a bad distinctId gives false even then.
    if (distinctId.empty() || distinctId.size() > kMaxDistinctIdBytes)
        return false;

    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_client)
        return true;

    ClientConfig config;
    config.stagingFilePath = stagingFilePath;
    config.serverUrl = serverUrl;
    config.distinctId = distinctId;
    config.isLoginId = isLoginId;
    // The choice is made while the value is still an int; a negative one cast to size_t would
    // become a huge capacity.
    config.maxStagedRecords =
        static_cast<std::size_t>(maxStagedRecords > 0 ? maxStagedRecords : kDefaultMaxStagedRecords);
    g_client = std::make_unique<Client>(std::move(config));
    return true;
}

bool Sdk::bindIdentity(const std::string &key, const std::string &value)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    return g_client && g_client->bindIdentity(key, value);
}

void Sdk::registerCommonProperties(const PropertiesNode &properties)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_client)
        g_client->registerCommonProperties(properties);
}

bool Sdk::track(const std::string &eventName, const PropertiesNode &properties)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    return g_client && g_client->track(eventName, properties);
}

bool Sdk::flush()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    // The mutex stays held during the whole upload, so calls from other threads wait for it. A
    // resolver run in that time must not call Sdk, since std::mutex cannot be locked again by the
    // thread that holds it.
    return g_client && g_client->flush(g_timeouts, g_proxyResolver);
}

void Sdk::shutdown()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_client.reset();
}

bool Sdk::isInitialized()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    return g_client != nullptr;
}

std::size_t Sdk::stagedCount()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    return g_client ? g_client->stagedCount() : 0;
}

void Sdk::setTimeouts(long connectTimeoutMs, long totalTimeoutMs)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_timeouts = {connectTimeoutMs, totalTimeoutMs};
}

void Sdk::setProxyResolver(ProxyResolver resolver)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_proxyResolver = std::move(resolver);
}

} // namespace sensors_analytics
