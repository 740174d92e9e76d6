#include "http_post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace sensors_analytics {

namespace {

size_t discardBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

void ensureCurlGlobal()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

struct SlistDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

void useProxy(CURL *h, const HttpProxy &proxy)
{
    // An empty proxy keeps libcurl from reading the environment itself.
    if (proxy.host.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        return;
    }
    const bool ipv6 = proxy.host.find(':') != std::string::npos;
    const std::string address = proxy.scheme + "://" + (ipv6 ? "[" + proxy.host + "]" : proxy.host) + ":" +
                                std::to_string(proxy.port);
    curl_easy_setopt(h, CURLOPT_PROXY, address.c_str());
    if (!proxy.user.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
        return;
    }
    // Only SSPI (Windows) has credentials of its own to offer: the user's.
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    if (info && (info->features & CURL_VERSION_SSPI)) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, ":");
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
    }
}

} // namespace

bool postForm(const std::string &url, const std::string &body, const HttpTimeouts &timeouts,
              const ProxyResolver &proxyFor)
{
    ensureCurlGlobal();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return false;

    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    // An empty Expect stops libcurl from waiting for "100 Continue" before a
    // large body, a wait that servers ignoring it turn into a stall.
    // Appending to a non-empty list keeps its head.
    if (headers)
        curl_slist_append(headers.get(), "Expect:");

    CURL *h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeouts.totalMs);
    // Timeouts must not rely on SIGALRM: the caller may be any thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
    if (proxyFor)
        useProxy(h, proxyFor(url));

    if (curl_easy_perform(h) != CURLE_OK)
        return false;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

} // namespace sensors_analytics
