// The skin window on a desktop without a compositing manager: no per-pixel alpha, so the
// window takes the skin's hard-edged shape instead; what lies outside it still shows and
// still takes the clicks.

#include "tests/gui/GuiBenchMain.h"
#include "LauncherWindowsFixture.h"

namespace zor::launcher {
namespace {

TEST(LauncherWithoutCompositor, WindowIsCutToTheSkinsShape) {
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
    Backdrop backdrop;
    LauncherWindows l;
    l.Create();
    const Skin skin;
    const auto [ox, oy] = l.Origin();
    const Screenshot shot = TakeScreenshot();
    for (const SamplePoint& p : kTransparent) {
        EXPECT_TRUE(Near(shot.At(ox + p.x, oy + p.y), kBackground)) << p.what;
    }
    for (const SamplePoint& p : kOpaqueFree) {
        EXPECT_TRUE(Near(shot.At(ox + p.x, oy + p.y), skin.Rgb(p.x, p.y))) << p.what;
    }
    // The controls are inside the shape.
    const TControlRect bar = *TOverLayerWindow::DesignRect("DownProgress");
    EXPECT_TRUE(Near(shot.At(ox + bar.left, oy + bar.top + bar.height / 2), 0x000000));

    Click(ox + kOpaqueFree[0].x, oy + kOpaqueFree[0].y, 3);
    Click(ox + kTransparent[3].x, oy + kTransparent[3].y, 1);
    ASSERT_TRUE(WaitUntil([&] { return !backdrop.presses.empty(); }));
    Settle();
    ASSERT_EQ(backdrop.presses.size(), 1u);
    EXPECT_EQ(backdrop.presses[0], (std::pair{ox + kTransparent[3].x, oy + kTransparent[3].y}));
}

}  // namespace
}  // namespace zor::launcher

// The bench of this program runs no compositing manager.
int main(int argc, char** argv) {
    return zor::test::gui::RunTestsOnBench(argc, argv, zor::test::gui::BenchOptions{.compositor = false});
}
