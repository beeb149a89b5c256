// The image button's faces, moved by the pointer, the left button, Down and Enabled.
#include "launcher/controls/PngButtonFaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::launcher {
namespace {

using F = TMyPngButton::TFace;

// Paint and Picture are steps beside the pointer and switch events because a paint stores the face
// it shows and a new picture resets it, so where they fall in a sequence can change the outcome.
enum class Op { Enter, Leave, Press, Release, Down, Enable, Paint, Picture };
// One call on the faces object, held as plain data so that a case can list a whole sequence. The
// three ints are shared by the operations, and those an operation does not use stay 0.
struct Step {
    Op op;
    int a = 0, b = 0, c = 0;  // Press: button; Release: button, x, y; Down/Enable: value
};

Step Enter() { return {Op::Enter}; }
Step Leave() { return {Op::Leave}; }
Step Press(int button = 1) { return {Op::Press, button}; }
// The button comes last here so that it can default to the left one, but it is stored first:
// Release(5, 5, 3) becomes a = 3, b = 5, c = 5.
Step Release(int x, int y, int button = 1) { return {Op::Release, button, x, y}; }
// The bool is kept as 0 or 1 in a, and the test loop turns it back with a != 0.
Step Down(bool v) { return {Op::Down, v}; }
Step Enable(bool v) { return {Op::Enable, v}; }
Step Paint() { return {Op::Paint}; }
Step Picture() { return {Op::Picture}; }

// The button size handed to MouseUp. The edge cases are written in terms of it, so they keep their
// meaning if the size changes.
constexpr int W = 97, H = 47;

// The expected face is the one after the last step, while clicks is the total over the whole
// sequence.
struct Case {
    const char* name;
    std::vector<Step> steps;
    F shown;
    int clicks;
};

// The release cases pin two different limits. The face counts column W and row H as inside, the
// click does not: with 97 x 47, a release at (96, 46) gives hover and a click, (97, 47) gives
// hover without a click, and (98, 5) gives normal. A click also needs a left press taken while
// enabled and not cancelled by disabling since.
const std::vector<Case> kCases = {
    {"fresh button is normal", {}, F::fcNormal, 0},
    {"pointer enters: hover", {Enter()}, F::fcHover, 0},
    {"pointer leaves: normal", {Enter(), Leave()}, F::fcNormal, 0},
    {"left press: pressed", {Enter(), Press()}, F::fcPressed, 0},
    {"left release inside: hover and a click", {Enter(), Press(), Release(10, 10)}, F::fcHover, 1},
    {"release on the corner pixel (0,0) clicks", {Press(), Release(0, 0)}, F::fcHover, 1},
    {"release on the last pixel clicks", {Press(), Release(W - 1, H - 1)}, F::fcHover, 1},
    {"release on column W and row H: hover, outside the button for the click", {Press(), Release(W, H)}, F::fcHover, 0},
    {"release on column W: hover", {Press(), Release(W, 5)}, F::fcHover, 0},
    {"release on row H: hover", {Press(), Release(5, H)}, F::fcHover, 0},
    {"release right of column W: normal", {Press(), Release(W + 1, 5)}, F::fcNormal, 0},
    {"release below row H: normal", {Press(), Release(5, H + 1)}, F::fcNormal, 0},
    {"release left of the button: normal", {Press(), Release(-1, 5)}, F::fcNormal, 0},
    {"release above the button: normal", {Press(), Release(5, -1)}, F::fcNormal, 0},
    {"right press changes no face", {Enter(), Press(3)}, F::fcHover, 0},
    {"right release changes no face and does not click", {Enter(), Press(3), Release(5, 5, 3)}, F::fcHover, 0},
    {"middle press changes no face", {Press(2)}, F::fcNormal, 0},
    {"right release after a left press keeps pressed", {Press(1), Release(5, 5, 3)}, F::fcPressed, 0},
    {"left release without a press on the button: hover, no click", {Enter(), Release(5, 5)}, F::fcHover, 0},
    {"Down holds pressed", {Down(true)}, F::fcPressed, 0},
    {"Down holds pressed over enter and leave", {Down(true), Enter(), Leave()}, F::fcPressed, 0},
    {"Down false gives normal", {Enter(), Down(true), Down(false)}, F::fcNormal, 0},
    {"disabled face", {Enable(false)}, F::fcDisabled, 0},
    {"disabled wins over Down", {Down(true), Enable(false)}, F::fcDisabled, 0},
    {"disabled wins over Down set later", {Enable(false), Down(true), Paint()}, F::fcDisabled, 0},
    {"disabled ignores the pointer", {Enable(false), Enter(), Press(), Release(5, 5)}, F::fcDisabled, 0},
    {"enabled again: normal, even with the pointer inside", {Enter(), Enable(false), Enable(true)}, F::fcNormal, 0},
    {"press while disabled, release after enabling: no click", {Enable(false), Press(), Enable(true), Release(5, 5)},
     F::fcHover, 0},
    {"disabling during a press cancels the click", {Press(), Enable(false), Enable(true), Release(5, 5)}, F::fcHover, 0},
    {"a new picture gives normal", {Enter(), Picture()}, F::fcNormal, 0},
    {"Down still holds after a new picture", {Down(true), Picture()}, F::fcPressed, 0},
    {"two clicks", {Press(), Release(1, 1), Press(), Release(2, 2)}, F::fcHover, 2},
};

TEST(PngButtonFaces, Table) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so no press or stored face carries over from the one before.
        TPngButtonFaces faces;
        int clicks = 0;
        for (const Step& s : c.steps) {
            switch (s.op) {
            case Op::Enter: faces.MouseEnter(); break;
            case Op::Leave: faces.MouseLeave(); break;
            case Op::Press: faces.MouseDown(s.a); break;
            // MouseUp itself reports whether the release completes a click, so the test adds up
            // its results instead of hooking an event.
            case Op::Release: clicks += faces.MouseUp(s.a, s.b, s.c, W, H) ? 1 : 0; break;
            case Op::Down: faces.SetDown(s.a != 0); break;
            case Op::Enable: faces.SetEnabled(s.a != 0); break;
            case Op::Paint: faces.Paint(); break;
            case Op::Picture: faces.PictureSet(); break;
            }
        }
        // Shown is read before Paint, because Paint stores a face and could hide a wrong answer.
        // Stored is compared last, since before the paint it may still differ from what is shown.
        EXPECT_EQ(faces.Shown(), c.shown);
        EXPECT_EQ(faces.Paint(), c.shown);
        EXPECT_EQ(faces.Stored(), c.shown) << "a paint stores the face it shows";
        EXPECT_EQ(clicks, c.clicks);
    }
}

// A paint stores the face; what the pointer does next starts from there.
TEST(PngButtonFaces, PaintStoresDownAndLeaveReturnsToIt) {
    TPngButtonFaces faces;
    faces.SetDown(true);
    // SetDown alone leaves the stored face as it was; pressed is stored only by the paint that
    // follows.
    EXPECT_EQ(faces.Stored(), F::fcNormal);
    EXPECT_EQ(faces.Paint(), F::fcPressed);
    EXPECT_EQ(faces.Stored(), F::fcPressed);
    // With Down let go, the pressed face stored by the paint no longer holds, and the pointer's
    // entry gives hover.
    faces.SetDown(false);
    faces.MouseEnter();
    EXPECT_EQ(faces.Paint(), F::fcHover);
}

}  // namespace
}  // namespace zor::launcher
