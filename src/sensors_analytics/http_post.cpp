#include "http_post.h"

#include "curl_library.h"

#include <memory>
#include <mutex>

namespace sensors_analytics {

namespace {

size_t discardBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

const CurlLibrary *readyCurl()
{
    const CurlLibrary *curl = curlLibrary();
    static std::once_flag once;
    if (curl)
        std::call_once(once, [curl] { curl->globalInit(CURL_GLOBAL_DEFAULT); });
    return curl;
}

struct CurlDeleter
{
    const CurlLibrary *curl;
    void operator()(CURL *handle) const { curl->easyCleanup(handle); }
};

struct SlistDeleter
{
    const CurlLibrary *curl;
    void operator()(curl_slist *list) const { curl->slistFreeAll(list); }
};

void useProxy(const CurlLibrary &lib, CURL *h, const HttpProxy &proxy, curl_slist *headers)
{
    // An empty proxy keeps libcurl from reading the environment itself.
    if (proxy.host.empty()) {
        lib.easySetopt(h, CURLOPT_PROXY, "");
        return;
    }
    const bool ipv6 = proxy.host.find(':') != std::string::npos;
    const std::string address = proxy.scheme + "://" + (ipv6 ? "[" + proxy.host + "]" : proxy.host) + ":" +
                                std::to_string(proxy.port);
    lib.easySetopt(h, CURLOPT_PROXY, address.c_str());
    // The resolver has applied no_proxy already. libcurl would apply it a
    // second time by rules of its own and could send direct what every other
    // client of the program sends through the proxy.
    lib.easySetopt(h, CURLOPT_NOPROXY, "");
    if (headers) {
        lib.easySetopt(h, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
        lib.easySetopt(h, CURLOPT_PROXYHEADER, headers);
    }
    if (!proxy.user.empty()) {
        lib.easySetopt(h, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
        lib.easySetopt(h, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        // Negotiate would take a Kerberos ticket instead of these and fail
        // where there is none, when the proxy offers NTLM beside it.
        lib.easySetopt(h, CURLOPT_PROXYAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
        return;
    }
    // Only SSPI (Windows) has credentials of its own to offer: the user's.
    const curl_version_info_data *info = lib.versionInfo(CURLVERSION_NOW);
    if (info && (info->features & CURL_VERSION_SSPI)) {
        lib.easySetopt(h, CURLOPT_PROXYUSERPWD, ":");
        lib.easySetopt(h, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
    }
}

} // namespace

bool postForm(const std::string &url, const std::string &body, const HttpTimeouts &timeouts,
              const ProxyResolver &proxyFor)
{
    const CurlLibrary *lib = readyCurl();
    if (!lib)
        return false;
    std::unique_ptr<CURL, CurlDeleter> curl(lib->easyInit(), CurlDeleter{lib});
    if (!curl)
        return false;

    std::unique_ptr<curl_slist, SlistDeleter> headers(
        lib->slistAppend(nullptr, "Content-Type: application/x-www-form-urlencoded"), SlistDeleter{lib});
    // An empty Expect stops libcurl from waiting for "100 Continue" before a
    // large body, a wait that servers ignoring it turn into a stall.
    // Appending to a non-empty list keeps its head.
    if (headers)
        lib->slistAppend(headers.get(), "Expect:");

    CURL *h = curl.get();
    lib->easySetopt(h, CURLOPT_URL, url.c_str());
    lib->easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easySetopt(h, CURLOPT_POST, 1L);
    lib->easySetopt(h, CURLOPT_POSTFIELDS, body.data());
    lib->easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    lib->easySetopt(h, CURLOPT_HTTPHEADER, headers.get());
    lib->easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
    lib->easySetopt(h, CURLOPT_TIMEOUT_MS, timeouts.totalMs);
    // Timeouts must not rely on SIGALRM: the caller may be any thread.
    lib->easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    lib->easySetopt(h, CURLOPT_WRITEFUNCTION, discardBody);
    HttpProxy proxy;
    std::unique_ptr<curl_slist, SlistDeleter> proxyHeaders(nullptr, SlistDeleter{lib});
    if (proxyFor) {
        proxy = proxyFor(url);
        for (const std::string &line : proxy.headers) {
            curl_slist *list = lib->slistAppend(proxyHeaders.get(), line.c_str());
            if (!list)
                return false;
            if (!proxyHeaders)
                proxyHeaders.reset(list);
        }
        useProxy(*lib, h, proxy, proxyHeaders.get());
    }

    if (lib->easyPerform(h) != CURLE_OK)
        return false;
    long status = 0;
    lib->easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

} // namespace sensors_analytics
