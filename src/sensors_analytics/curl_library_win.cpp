#include "curl_library.h"

namespace sensors_analytics {

// Windows links libcurl as usual: the program starts with it loaded.
const CurlLibrary *curlLibrary()
{
    static const CurlLibrary library{&curl_global_init,  &curl_easy_init,      &curl_easy_cleanup,
                                     &curl_easy_setopt,  &curl_easy_perform,   &curl_easy_getinfo,
                                     &curl_slist_append, &curl_slist_free_all, &curl_version_info};
    return &library;
}

} // namespace sensors_analytics
