// Helpers of the controls' GUI tests: a window at a known place, widget rectangles on the
// screen, pictures made in the test.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/gui/GuiBench.h"

namespace zor::test::controls {

// A borderless top-level window at a known spot with a GtkFixed to place widgets on,
// destroyed with the object.
class TestWindow {
public:
    TestWindow(const char* title, int x, int y, int width, int height);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    GtkWidget* get() const { return window_; }
    GtkWidget* layer() const { return fixed_; }
    void Put(GtkWidget* widget, int x, int y) { gtk_fixed_put(GTK_FIXED(fixed_), widget, x, y); }
    // Shows the window, waits until it is on the screen, gives it the keyboard.
    gui::WindowInfo Show();

private:
    GtkWidget* window_;
    GtkWidget* fixed_;
};

// The screen rectangle of a widget.
GdkRectangle ScreenRect(GtkWidget* widget);

// A PNG picture (RGB, no alpha) of `height` rows made of bands `bandWidth` wide, one per
// colour (0xRRGGBB), then `extraColumns` columns of `extraColour`.
std::string BandsPng(const std::vector<std::uint32_t>& colours, int bandWidth, int height, int extraColumns = 0,
                     std::uint32_t extraColour = 0xFF00FF);

// Lets GTK lay out and draw, then takes a screenshot.
gui::Screenshot Shot();

}  // namespace zor::test::controls
