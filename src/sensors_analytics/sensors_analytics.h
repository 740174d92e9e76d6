#pragma once

// Client of a Sensors Analytics collection server: stages event records in
// memory and uploads them in gzip-compressed batches over HTTP(S).
// Plain C++17 on libcurl and zlib; texts are UTF-8. Every operation is
// synchronous and process-wide, and safe to call from any thread.

#include "http_post.h"
#include "properties_node.h"

#include <cstddef>
#include <string>

namespace sensors_analytics {

// The record layout and the upload form are described in docs/analytics.md.
class Sdk final
{
public:
    Sdk() = delete;

    // Starts the client. stagingFilePath: where staged records survive the
    // process (one JSON record per line); empty keeps them in memory only.
    // serverUrl: the collection URL; empty stages records without sending.
    // maxStagedRecords: capacity of the store (the oldest record makes room
    // for a new one); 0 or less means 200.
    // Refused (false) when distinctId is empty or longer than 255 bytes. Only
    // the first successful call creates the client; later calls change
    // nothing and return true until shutdown ends it.
    static bool init(const std::string &stagingFilePath, const std::string &serverUrl,
                     const std::string &distinctId, bool isLoginId, int maxStagedRecords);

    // Adds an identity of the user and stages a "$BindID" record for it.
    // Refuses the reserved keys kLoginIdKey, kAnonymousIdKey and
    // kDistinctIdKey, invalid keys, and empty or invalid values.
    static bool bindIdentity(const std::string &key, const std::string &value);

    // Properties added to every record staged from now on; an event's own
    // property of the same key wins.
    static void registerCommonProperties(const PropertiesNode &properties);

    // Stages one event record. False before init or for an invalid name.
    static bool track(const std::string &eventName, const PropertiesNode &properties);

    // Sends every staged record in batches of kMaxBatchRecords, stopping at
    // the first batch that fails; what was not sent stays staged. Sends
    // nothing when the server URL is empty. True when nothing is left.
    static bool flush();

    // Ends the client: staged records that were not sent are dropped unless a
    // staging file keeps them, and nothing is sent until the next init.
    static void shutdown();

    static bool isInitialized();
    static std::size_t stagedCount();

    // Bounds of each upload request, so an unreachable server cannot hold
    // the calling thread for long. Applies to the running client and to
    // later ones.
    static void setTimeouts(long connectTimeoutMs, long totalTimeoutMs);

    // Picks the proxy of each upload, so that it follows the same settings
    // as the rest of the program. Without one, libcurl reads the proxy
    // variables of the environment. Applies to the running client and to
    // later ones.
    static void setProxyResolver(ProxyResolver resolver);

    static constexpr std::size_t kMaxDistinctIdBytes = 255;
    static constexpr std::size_t kMaxBatchRecords = 30;
    static constexpr int kDefaultMaxStagedRecords = 200;
    static constexpr long kDefaultConnectTimeoutMs = 3000;
    static constexpr long kDefaultTotalTimeoutMs = 5000;

    static constexpr const char *kLoginIdKey = "$identity_login_id";
    static constexpr const char *kAnonymousIdKey = "$identity_anonymous_id";
    static constexpr const char *kDistinctIdKey = "$identity_distinct_id";
};

} // namespace sensors_analytics
