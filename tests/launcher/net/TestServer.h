// The download tests' answers, on the test HTTP server.
#pragma once

#include "tests/support/HttpServer.h"

#include <string>

namespace zor::test {

class TestServer : public HttpServer {
public:
    TestServer();

    // The payload of "/file" (with a size) and "/chunked" (without one).
    static const std::string& Payload();
    static constexpr std::size_t kDroppedAfter = 100 * 1024;
};

} // namespace zor::test
