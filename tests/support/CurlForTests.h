// libcurl's global state for a program that makes transfers in tests or benchmarks, with
// the proxy settings of the environment removed: the local test servers are reached
// directly, never through a proxy.
#pragma once

namespace zor::test {

class CurlForTests {
public:
    CurlForTests(); // throws when libcurl cannot start
    ~CurlForTests();
    CurlForTests(const CurlForTests&) = delete;
    CurlForTests& operator=(const CurlForTests&) = delete;
};

} // namespace zor::test
