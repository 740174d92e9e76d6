/*
 * Turns a batch of JSON text into the body of an upload request. The data passes through three
 * steps in a fixed order: gzip, Base64, then percent-encoding. Only compression can fail, and its
 * empty result is passed on to the caller of uploadFormBody.
 */
#include "encoding.h"

#include <zlib.h>

#include <climits>

namespace sensors_analytics {

std::optional<std::string> gzipCompress(const std::string &data)
{
    // zlib counts input in a uInt; a larger size would be cut by the cast below and only part of
    // the data compressed.
    if (data.size() > UINT_MAX)
        return std::nullopt;

    z_stream stream{};
    // 15 window bits plus 16 asks zlib for a gzip header and trailer.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;

    // deflateBound gives the worst-case output size, so a single deflate call with Z_FINISH has
    // room to end the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());

    const int rc = deflate(&stream, Z_FINISH);
    const uLong written = stream.total_out;
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    // The bound is usually larger than the result, so the unused tail is cut off.
    out.resize(written);
    return out;
}

std::string base64Encode(const std::string &data)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);

    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Three bytes make 24 bits, read as four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22,
        // 5, 46 and so "TWFu".
        const unsigned int n = (static_cast<unsigned char>(data[i]) << 16) |
                               (static_cast<unsigned char>(data[i + 1]) << 8) |
                               static_cast<unsigned char>(data[i + 2]);
        out += alphabet[(n >> 18) & 0x3F];
        out += alphabet[(n >> 12) & 0x3F];
        out += alphabet[(n >> 6) & 0x3F];
        out += alphabet[n & 0x3F];
    }

    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        // One or two bytes are left; the missing ones count as zero bits and "=" fills the group
        // to four: "M" gives "TQ==", "Ma" gives "TWE=".
        unsigned int n = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2)
            n |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += alphabet[(n >> 18) & 0x3F];
        out += alphabet[(n >> 12) & 0x3F];
        out += rest == 2 ? alphabet[(n >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::string percentEncode(const std::string &data)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 3);
    for (char ch : data) {
        // Unsigned, so that c >> 4 stays within 0 to 15 as an index into hex for bytes from 0x80
        // up.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> uploadFormBody(const std::string &batchJson)
{
    const std::optional<std::string> compressed = gzipCompress(batchJson);
    if (!compressed)
        return std::nullopt;
    // Base64 can contain "+", which form decoding reads as a space; percent-encoding sends it as
    // "%2B".
    return "data_list=" + percentEncode(base64Encode(*compressed)) + "&gzip=1";
}

} // namespace sensors_analytics
