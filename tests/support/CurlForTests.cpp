/*
 * Clears the proxy variables in both spellings, then ties one curl_global_init to the object's
 * lifetime; a constructor that throws leaves no cleanup to run.
 */
#include "CurlForTests.h"

#include <curl/curl.h>

#include <cstdlib>
#include <stdexcept>

namespace zor::test {

CurlForTests::CurlForTests() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl cannot start");
}

CurlForTests::~CurlForTests() {
    curl_global_cleanup();
}

} // namespace zor::test
