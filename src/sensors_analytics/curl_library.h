#pragma once

#include <curl/curl.h>

namespace sensors_analytics {

// The libcurl entry points the client calls. libcurl drags in some two dozen
// libraries of its own (TLS, HTTP/2, LDAP, Kerberos, ...); where the system
// allows, they are loaded on the first event sent rather than when the
// program starts, so that the installer's window does not wait for them.
struct CurlLibrary
{
    decltype(&curl_global_init) globalInit;
    decltype(&curl_easy_init) easyInit;
    decltype(&curl_easy_cleanup) easyCleanup;
    decltype(&curl_easy_setopt) easySetopt;
    decltype(&curl_easy_perform) easyPerform;
    decltype(&curl_easy_getinfo) easyGetinfo;
    decltype(&curl_slist_append) slistAppend;
    decltype(&curl_slist_free_all) slistFreeAll;
    decltype(&curl_version_info) versionInfo;
};

// The entry points, loading libcurl on the first call (once, from any
// thread). nullptr when libcurl cannot be loaded.
const CurlLibrary *curlLibrary();

} // namespace sensors_analytics
