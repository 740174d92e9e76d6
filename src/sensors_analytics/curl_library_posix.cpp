#include "curl_library.h"

#include <dlfcn.h>

namespace sensors_analytics {

namespace {

template <typename Function>
bool resolve(void *handle, const char *name, Function &out)
{
    out = reinterpret_cast<Function>(dlsym(handle, name));
    return out != nullptr;
}

const CurlLibrary *load()
{
    // The soname the build linked against; the loader searches the same
    // places as it would have at start-up.
    void *handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    static CurlLibrary library{};
    const bool ok = resolve(handle, "curl_global_init", library.globalInit)
                    && resolve(handle, "curl_easy_init", library.easyInit)
                    && resolve(handle, "curl_easy_cleanup", library.easyCleanup)
                    && resolve(handle, "curl_easy_setopt", library.easySetopt)
                    && resolve(handle, "curl_easy_perform", library.easyPerform)
                    && resolve(handle, "curl_easy_getinfo", library.easyGetinfo)
                    && resolve(handle, "curl_slist_append", library.slistAppend)
                    && resolve(handle, "curl_slist_free_all", library.slistFreeAll)
                    && resolve(handle, "curl_version_info", library.versionInfo);
    // Kept loaded either way: libcurl is not made to be unloaded.
    return ok ? &library : nullptr;
}

} // namespace

const CurlLibrary *curlLibrary()
{
    // Thread-safe: the first caller loads, the others wait for it.
    static const CurlLibrary *const library = load();
    return library;
}

} // namespace sensors_analytics
