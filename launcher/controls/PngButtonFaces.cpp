/*
 * Keeps the button's face as a small state machine: pointer and property calls move face_, and a
 * query lays the disabled state, then Down, over it. Painting writes that result back, so a paint
 * changes state too.
 */
#include "PngButtonFaces.h"

namespace zor::launcher {

// ===========================================================================
// Painting
// ===========================================================================

TPngButtonFaces::TFace TPngButtonFaces::Shown() const {
    if (!enabled_) return TMyPngButton::fcDisabled;
    if (down_) return TMyPngButton::fcPressed;
    return face_;
}

TPngButtonFaces::TFace TPngButtonFaces::Paint() {
    face_ = Shown();
    return face_;
}

// ===========================================================================
// Properties
// ===========================================================================

void TPngButtonFaces::PictureSet() { face_ = TMyPngButton::fcNormal; }

void TPngButtonFaces::SetDown(bool down) {
    down_ = down;
    // A paint during Down has stored fcPressed in face_, so clearing down_ alone would leave the
    // button looking pressed.
    if (!down) face_ = TMyPngButton::fcNormal;
}

void TPngButtonFaces::SetEnabled(bool enabled) {
    enabled_ = enabled;
    face_ = enabled ? TMyPngButton::fcNormal : TMyPngButton::fcDisabled;
    // Forgets a held press, so its release cannot click even if the button is enabled again first.
    if (!enabled) leftPressed_ = false;
}

// ===========================================================================
// Pointer
// ===========================================================================

void TPngButtonFaces::MouseEnter() {
    if (enabled_) face_ = TMyPngButton::fcHover;
}

void TPngButtonFaces::MouseLeave() {
    if (enabled_) face_ = TMyPngButton::fcNormal;
}

void TPngButtonFaces::MouseDown(int button) {
    if (button != 1) return;
    leftPressed_ = enabled_;
    if (enabled_) face_ = TMyPngButton::fcPressed;
}

bool TPngButtonFaces::MouseUp(int button, int x, int y, int w, int h) {
    if (button != 1) return false;
    const bool wasPressed = leftPressed_;
    leftPressed_ = false;
    if (!enabled_) return false;
    // The far edges count for hover but not for a click: with w = 75, a release at x = 75 gives
    // fcHover and returns false, while x = 74 can click.
    const bool overEdges = 0 <= x && x <= w && 0 <= y && y <= h;
    face_ = overEdges ? TMyPngButton::fcHover : TMyPngButton::fcNormal;
    return wasPressed && 0 <= x && x < w && 0 <= y && y < h;
}

}  // namespace zor::launcher
