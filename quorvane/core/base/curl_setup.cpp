/*
 * Sets up libcurl's global state once, however often it is asked.
 */
#include "quorvane/core/base/curl_setup.hpp"

#include <curl/curl.h>

#include <mutex>

namespace quorvane::curl_setup {

void initialise() {
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace quorvane::curl_setup
