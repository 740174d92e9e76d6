#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sensors_analytics {

struct HttpTimeouts
{
    long connectMs = 3000;
    long totalMs = 5000;
};

// Where a request goes: straight to the server when host is empty, else
// through the proxy ("http", "socks5" or "socks5h" in scheme), whatever
// no_proxy says. With a user, the proxy may ask for Basic, Digest or NTLM;
// without one, a Windows build with SSPI answers NTLM or Negotiate with the
// logged-on user.
struct HttpProxy
{
    std::string scheme = "http";
    std::string host;
    long port = 1080;
    std::string user;
    std::string password;
    // Header lines sent to the proxy only ("Name: value").
    std::vector<std::string> headers;
};

// The proxy for one request's URL. Without one, libcurl reads the proxy
// variables of the environment by its own rules.
using ProxyResolver = std::function<HttpProxy(const std::string &url)>;

// One form POST with libcurl on the calling thread. True only for an HTTP
// status of 2xx; redirects are not followed, and only http and https are
// spoken whatever the URL says.
bool postForm(const std::string &url, const std::string &body, const HttpTimeouts &timeouts,
              const ProxyResolver &proxyFor = {});

} // namespace sensors_analytics
