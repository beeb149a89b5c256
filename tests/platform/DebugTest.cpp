#include "Debug.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using zor::platform::DebugChannelEnabled;
using zor::platform::OutputDebugString;
using zor::test::ScopedEnv;

std::string CapturedMarker() {
    testing::internal::CaptureStderr();
    OutputDebugString("FrmMain created");
    return testing::internal::GetCapturedStderr();
}

TEST(Debug, SilentUnlessZorDebugAsks) {
    const struct {
        std::optional<std::string> value;
        bool enabled;
    } cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"00", true},
    };
    for (const auto& c : cases) {
        ScopedEnv env("ZOR_DEBUG", c.value);
        const std::string label = c.value ? "ZOR_DEBUG=" + *c.value : "ZOR_DEBUG unset";
        EXPECT_EQ(DebugChannelEnabled(), c.enabled) << label;
        EXPECT_EQ(CapturedMarker(), c.enabled ? "FrmMain created\n" : "") << label;
    }
}

} // namespace
