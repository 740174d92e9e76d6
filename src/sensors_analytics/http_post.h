#pragma once

#include <string>

namespace sensors_analytics {

struct HttpTimeouts
{
    long connectMs = 3000;
    long totalMs = 5000;
};

// One form POST with libcurl on the calling thread. True only for an HTTP
// status of 2xx; redirects are not followed, and only http and https are
// spoken whatever the URL says.
bool postForm(const std::string &url, const std::string &body, const HttpTimeouts &timeouts);

} // namespace sensors_analytics
