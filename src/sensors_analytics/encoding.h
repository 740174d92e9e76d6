#pragma once

#include <optional>
#include <string>

namespace sensors_analytics {

// gzip member (RFC 1952) of data; empty on a zlib failure.
std::optional<std::string> gzipCompress(const std::string &data);

// Standard alphabet with "=" padding, no line breaks.
std::string base64Encode(const std::string &data);

// Letters, digits and "-._~" stay; every other byte becomes %XX (upper case).
std::string percentEncode(const std::string &data);

// The upload form of one batch:
// "data_list=" + percentEncode(base64Encode(gzip(batchJson))) + "&gzip=1".
std::optional<std::string> uploadFormBody(const std::string &batchJson);

} // namespace sensors_analytics
