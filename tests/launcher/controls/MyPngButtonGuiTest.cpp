// The image button on a real desktop: faces under real pointer moves and clicks, read back
// from the screen; sizes; keyboard; the accessible push button.
#include "launcher/controls/MyPngButton.h"

#include "ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zor::launcher {
namespace {

using namespace zor::test::gui;
using namespace zor::test::controls;

// Each face of the fixture picture has its own colour.
constexpr std::uint32_t kNormal = 0xC83232, kHover = 0x32B432, kPressed = 0x3232C8, kDisabled = 0x969696;
constexpr std::uint32_t kNeverShown = 0xFF00FF;
const std::vector<std::uint32_t> kFaces = {kNormal, kHover, kPressed, kDisabled};

// A window with one button of the fixture picture (97 x 47 faces) that counts its events.
struct ButtonOnWindow {
    TestWindow window{"button-test", 100, 100, 300, 200};
    TMyPngButton button{"官网"};
    int clicks = 0, enters = 0, leaves = 0, downs = 0, ups = 0;
    GdkRectangle r{};

    explicit ButtonOnWindow(bool withPicture = true) {
        if (withPicture) button.SetPngImg(BandsPng(kFaces, 97, 47));
        button.OnClick = [this](TMyPngButton&) { ++clicks; };
        button.OnMouseEnter = [this](TMyPngButton&) { ++enters; };
        button.OnMouseLeave = [this](TMyPngButton&) { ++leaves; };
        button.OnMouseDown = [this](TMyPngButton&, int, int, int) { ++downs; };
        button.OnMouseUp = [this](TMyPngButton&, int, int, int) { ++ups; };
        window.Put(button.Widget(), 40, 30);
        window.Show();
        r = ScreenRect(button.Widget());
        MoveMouse(5, 5);  // away from the window
        Settle();
    }
    int cx() const { return r.x + r.width / 2; }
    int cy() const { return r.y + r.height / 2; }
    std::uint32_t Centre() const { return Shot().At(cx(), cy()); }
    // Waits until the button's centre shows `colour` on the screen.
    bool Shows(std::uint32_t colour) const {
        return WaitUntil([&] { return Near(Centre(), colour); });
    }
};

TEST(MyPngButtonGui, FacesFollowPointerAndLeftButton) {
    ButtonOnWindow ui;
    ASSERT_TRUE(ui.Shows(kNormal));

    MoveMouse(ui.cx(), ui.cy());
    ASSERT_TRUE(ui.Shows(kHover));
    EXPECT_EQ(ui.enters, 1);

    MouseDown(1);
    ASSERT_TRUE(ui.Shows(kPressed));
    MouseUp(1);
    ASSERT_TRUE(ui.Shows(kHover));
    EXPECT_TRUE(WaitUntil([&] { return ui.clicks == 1; }));
    EXPECT_EQ(ui.downs, 1);
    EXPECT_EQ(ui.ups, 1);

    // The right and the middle button change no face and do not click.
    for (int button : {3, 2}) {
        MouseDown(button);
        MouseUp(button);
        EXPECT_TRUE(WaitUntil([&] { return ui.ups == (button == 3 ? 2 : 3); }));
        EXPECT_TRUE(Near(ui.Centre(), kHover));
    }

    MoveMouse(ui.r.x + ui.r.width + 40, ui.cy());
    ASSERT_TRUE(ui.Shows(kNormal));
    EXPECT_EQ(ui.leaves, 1);

    // Pressed on the button, released away from it: normal, no click.
    MoveMouse(ui.cx(), ui.cy());
    ASSERT_TRUE(ui.Shows(kHover));
    MouseDown(1);
    ASSERT_TRUE(ui.Shows(kPressed));
    MoveMouse(ui.r.x + ui.r.width + 40, ui.cy());
    MouseUp(1);
    ASSERT_TRUE(ui.Shows(kNormal));
    EXPECT_EQ(ui.clicks, 1);
}

TEST(MyPngButtonGui, DisabledFaceWinsOverDownAndIgnoresThePointer) {
    ButtonOnWindow ui;
    ui.button.SetDown(true);
    ASSERT_TRUE(ui.Shows(kPressed));
    ui.button.SetEnabled(false);
    ASSERT_TRUE(ui.Shows(kDisabled)) << "the disabled face wins over Down";
    EXPECT_EQ(ui.button.Face(), TMyPngButton::fcDisabled);

    // The pointer and the left button change nothing, but enter and leave still come.
    MoveMouse(ui.cx(), ui.cy());
    EXPECT_TRUE(WaitUntil([&] { return ui.enters == 1; }));
    Click(ui.cx(), ui.cy());
    EXPECT_TRUE(WaitUntil([&] { return ui.ups == 1; }));
    MoveMouse(ui.r.x - 30, ui.cy());
    EXPECT_TRUE(WaitUntil([&] { return ui.leaves == 1; }));
    EXPECT_TRUE(Near(ui.Centre(), kDisabled));
    EXPECT_EQ(ui.clicks, 0);

    // Enabled again: Down holds the pressed face until it is let go.
    ui.button.SetEnabled(true);
    ASSERT_TRUE(ui.Shows(kPressed));
    ui.button.SetDown(false);
    ASSERT_TRUE(ui.Shows(kNormal));
}

TEST(MyPngButtonGui, SizesFromThePicture) {
    struct Case {
        int bandWidth, height, extraColumns;
        int width;  // of the button
    };
    // 388 x 47 -> 97 x 47; 390 x 47 -> 97 x 47 (two columns never shown); 104 x 26 -> 26 x 26.
    const Case cases[] = {{97, 47, 0, 97}, {97, 47, 2, 97}, {26, 26, 0, 26}};
    for (const Case& c : cases) {
        SCOPED_TRACE(4 * c.bandWidth + c.extraColumns);
        TestWindow window("size-test", 100, 100, 300, 200);
        TMyPngButton button;
        EXPECT_EQ(button.Width(), 75);
        EXPECT_EQ(button.Height(), 25);
        button.SetPngImg(BandsPng(kFaces, c.bandWidth, c.height, c.extraColumns, kNeverShown));
        EXPECT_EQ(button.Width(), c.width);
        EXPECT_EQ(button.Height(), c.height);
        button.SetEnabled(false);  // shows the last face, beside the extra columns
        window.Put(button.Widget(), 40, 30);
        window.Show();
        const GdkRectangle r = ScreenRect(button.Widget());
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        ASSERT_TRUE(WaitUntil([&] { return Near(Shot().At(r.x + r.width - 1, r.y + r.height - 1), kDisabled); }));
        const Screenshot shot = Shot();
        for (int x = r.x - 2; x < r.x + r.width + 4; ++x)
            for (int y = r.y; y < r.y + r.height; ++y)
                ASSERT_FALSE(Near(shot.At(x, y), kNeverShown)) << "column " << x - r.x << " row " << y - r.y;
        EXPECT_FALSE(Near(shot.At(r.x + r.width, r.y + 1), kDisabled)) << "nothing drawn right of the button";

        // The size is pinned: neither the button's nor GTK's size requests change it.
        button.SetSize(200, 100);
        gtk_widget_set_size_request(button.Widget(), 200, 100);
        Settle();
        EXPECT_EQ(button.Width(), c.width);
        EXPECT_EQ(button.Height(), c.height);
        const GdkRectangle after = ScreenRect(button.Widget());
        EXPECT_EQ(after.width, c.width);
        EXPECT_EQ(after.height, c.height);
    }
}

TEST(MyPngButtonGui, PictureForADenserScreenMatchesThePictureAndKeepsTheSize) {
    TMyPngButton button;
    EXPECT_THROW(button.SetPngImgForScale(BandsPng(kFaces, 194, 94, 0, kNeverShown), 2), std::logic_error);
    button.SetPngImg(BandsPng(kFaces, 97, 47, 0, kNeverShown));
    button.SetPngImgForScale(BandsPng(kFaces, 194, 94, 0, kNeverShown), 2);
    EXPECT_EQ(button.Width(), 97);
    EXPECT_EQ(button.Height(), 47);
    // Not twice the picture: refused, nothing changes.
    for (const auto& [band, height] : {std::pair{190, 94}, std::pair{194, 90}, std::pair{97, 47}}) {
        EXPECT_THROW(button.SetPngImgForScale(BandsPng(kFaces, band, height, 0, kNeverShown), 2), std::runtime_error)
            << band << " x " << height;
    }
    EXPECT_THROW(button.SetPngImgForScale("not a picture", 2), std::runtime_error);
    EXPECT_EQ(button.Width(), 97);
    EXPECT_EQ(button.Height(), 47);
}

TEST(MyPngButtonGui, WithoutPictureIs75By25AndDrawsNothing) {
    ButtonOnWindow ui(false);
    EXPECT_FALSE(ui.button.HasPngImg());
    EXPECT_EQ(ui.r.width, 75);
    EXPECT_EQ(ui.r.height, 25);
    const Screenshot shot = Shot();
    const std::uint32_t background = shot.At(ui.r.x - 5, ui.r.y - 5);
    for (int y = ui.r.y; y < ui.r.y + ui.r.height; y += 3)
        for (int x = ui.r.x; x < ui.r.x + ui.r.width; x += 3)
            ASSERT_EQ(shot.At(x, y), background) << x - ui.r.x << "," << y - ui.r.y;
    // Before a picture its size still follows requests.
    ui.button.SetSize(120, 40);
    EXPECT_EQ(ui.button.Width(), 120);
    EXPECT_EQ(ui.button.Height(), 40);
}

TEST(MyPngButtonGui, BadPictureIsRefusedAndChangesNothing) {
    TMyPngButton button;
    button.SetPngImg(BandsPng(kFaces, 26, 26));
    EXPECT_THROW(button.SetPngImg("not a picture"), std::runtime_error);
    std::string truncated = BandsPng(kFaces, 97, 47);
    truncated.resize(truncated.size() / 2);
    EXPECT_THROW(button.SetPngImg(truncated), std::runtime_error);
    EXPECT_THROW(button.SetPngImg(BandsPng({kNormal}, 3, 10)), std::runtime_error) << "narrower than four faces";
    EXPECT_THROW(button.LoadPngImg("/nonexistent/btn.png"), std::runtime_error);
    EXPECT_EQ(button.Width(), 26);
    EXPECT_EQ(button.Height(), 26);
}

// Counts dark pixels along the top edge of the focus mark (two pixels inside the button).
int FocusMarkPixels(const Screenshot& shot, const GdkRectangle& r) {
    int dark = 0;
    for (int x = r.x + 3; x < r.x + r.width - 3; ++x)
        if (Near(shot.At(x, r.y + 2), 0x000000, 40)) ++dark;
    return dark;
}

TEST(MyPngButtonGui, KeyboardFocusClicksAndShowsItsMarkOnlyWhileTyping) {
    ButtonOnWindow ui;
    TMyPngButton other("关闭");
    other.SetPngImg(BandsPng(kFaces, 26, 26));
    int otherClicks = 0;
    other.OnClick = [&](TMyPngButton&) { ++otherClicks; };
    ui.window.Put(other.Widget(), 200, 60);  // below the first: Tab goes top to bottom
    gtk_widget_show(other.Widget());
    Settle();

    // The window starts with the focus on the first button, and shows no mark: no key yet.
    ASSERT_TRUE(WaitUntil([&] { return gtk_widget_has_focus(ui.button.Widget()); }));
    EXPECT_EQ(FocusMarkPixels(Shot(), ui.r), 0);
    Key("Tab");
    ASSERT_TRUE(WaitUntil([&] { return gtk_widget_has_focus(other.Widget()); }));
    Key("shift+Tab");
    ASSERT_TRUE(WaitUntil([&] { return gtk_widget_has_focus(ui.button.Widget()); }));
    ASSERT_TRUE(WaitUntil([&] { return FocusMarkPixels(Shot(), ui.r) > 10; })) << "focus mark after a key";
    Key("space");
    EXPECT_TRUE(WaitUntil([&] { return ui.clicks == 1; }));
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] { return ui.clicks == 2; }));

    Key("Tab");
    ASSERT_TRUE(WaitUntil([&] { return gtk_widget_has_focus(other.Widget()); }));
    Key("space");
    EXPECT_TRUE(WaitUntil([&] { return otherClicks == 1; }));
    EXPECT_EQ(ui.clicks, 2);

    // Back on the first button; the pointer takes the mark away.
    Key("shift+Tab");
    ASSERT_TRUE(WaitUntil([&] { return gtk_widget_has_focus(ui.button.Widget()); }));
    ASSERT_TRUE(WaitUntil([&] { return FocusMarkPixels(Shot(), ui.r) > 10; }));
    Click(ui.cx(), ui.cy());
    EXPECT_TRUE(WaitUntil([&] { return ui.clicks == 3; }));
    EXPECT_TRUE(WaitUntil([&] { return FocusMarkPixels(Shot(), ui.r) == 0; })) << "no mark after the pointer";

    // A disabled button is not clicked by the keyboard and is left out of Tab.
    ui.button.SetEnabled(false);
    Key("Return");
    Key("Tab");
    ASSERT_TRUE(WaitUntil([&] { return gtk_widget_has_focus(other.Widget()); }));
    Key("Tab");
    Settle();
    EXPECT_FALSE(gtk_widget_has_focus(ui.button.Widget()));
    EXPECT_EQ(ui.clicks, 3);
}

TEST(MyPngButtonGui, AccessiblePushButtonWithItsName) {
    ButtonOnWindow ui;
    TMyPngButton other("关闭");
    other.SetPngImg(BandsPng(kFaces, 26, 26));
    other.SetEnabled(false);
    ui.window.Put(other.Widget(), 200, 30);
    gtk_widget_show(other.Widget());
    gtk_widget_grab_focus(ui.button.Widget());
    Settle();

    const auto button = WaitForAccessible("push button", "官网");
    ASSERT_TRUE(button.has_value());
    EXPECT_EQ(button->x, ui.r.x);
    EXPECT_EQ(button->y, ui.r.y);
    EXPECT_EQ(button->width, 97);
    EXPECT_EQ(button->height, 47);
    EXPECT_TRUE(button->HasState("enabled"));
    EXPECT_TRUE(button->HasState("focusable"));

    const auto closeButton = WaitForAccessible("push button", "关闭");
    ASSERT_TRUE(closeButton.has_value());
    EXPECT_FALSE(closeButton->HasState("enabled")) << "the button's own Enabled is what AT-SPI reports";
    EXPECT_EQ(ui.button.AccessibleName(), "官网");
}

}  // namespace
}  // namespace zor::launcher

namespace zor::launcher {
namespace {

// A form may go before the buttons it holds: the button then lets go of a widget that
// is already destroyed, without a GTK warning.
TEST(MyPngButtonGui, ButtonOutlivesItsWindow) {
    const GLogLevelFlags previous = g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL));
    {
        auto button = std::make_unique<TMyPngButton>("官网");
        button->SetPngImg(BandsPng(kFaces, 26, 26));
        {
            TestWindow window("outlive-test", 100, 100, 200, 100);
            window.Put(button->Widget(), 10, 10);
            window.Show();
        }
        Settle();
        button->SetEnabled(false);
        button->SetDown(true);
        EXPECT_EQ(button->Face(), TMyPngButton::fcDisabled);
    }
    Settle();
    g_log_set_always_fatal(previous);
}

}  // namespace
}  // namespace zor::launcher
