// The host flags of the browser's UI switches.
#include "launcher/controls/WebBrowserWithUI.h"

#include <gtest/gtest.h>

namespace zor::launcher {
namespace {

TEST(HostInfoFlags, Table) {
    struct Case {
        bool scrollBars, flat, contextMenu, border3d;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {true, false, true, true, 0x00},     // after construction
        {false, false, false, false, 0x0C},  // the overlay's settings
        {false, true, true, true, 0x88},
        {false, true, false, false, 0x8C},
        {true, true, true, true, 0x80},
        {false, false, true, true, 0x08},
        {true, false, true, false, 0x04},
        {true, false, false, true, 0x00},    // the context menu is no host flag
    };
    for (const Case& c : cases) {
        TEnhancedWebBrowserUI ui;
        ui.EnableScrollBars = c.scrollBars;
        ui.EnableFlatScrollBars = c.flat;
        ui.EnableContextMenu = c.contextMenu;
        ui.Enable3DBorder = c.border3d;
        EXPECT_EQ(HostInfoFlags(ui), c.flags) << c.scrollBars << c.flat << c.contextMenu << c.border3d;
    }
}

}  // namespace
}  // namespace zor::launcher
