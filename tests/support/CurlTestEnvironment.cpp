// libcurl once per test program, for every test that makes transfers (linked in as the
// object library zor_test_curl).

#include "CurlForTests.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        try {
            curl_ = std::make_unique<zor::test::CurlForTests>();
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }
    void TearDown() override { curl_.reset(); }

private:
    std::unique_ptr<zor::test::CurlForTests> curl_;
};

[[maybe_unused]] ::testing::Environment* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

} // namespace
