#pragma once
// Where the browser view keeps its web view: 2 pixels beyond each edge of the view, so
// that the view's clipping hides the web view's border at every window size.

namespace zor::shell {

struct TControlRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const TControlRect&, const TControlRect&) = default;
};

// The web view's rectangle, in view coordinates, for a view of `cx` by `cy` pixels. The
// web view stands at (-2, -2) and is 4 pixels wider and higher than the view; a zero
// width or height (a minimised frame) leaves that dimension of `current` as it is.
TControlRect FitControl(const TControlRect& current, int cx, int cy);

} // namespace zor::shell
