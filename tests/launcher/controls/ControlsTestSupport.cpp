/*
 * Gives GUI tests a real GTK window, the screen position of its widgets, generated PNG pictures
 * and screenshots. A test places widgets on a TestWindow and calls Show before using ScreenRect,
 * which needs the realised window.
 */
#include "ControlsTestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdexcept>

namespace zor::test::controls {

TestWindow::TestWindow(const char* title, int x, int y, int width, int height)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), fixed_(gtk_fixed_new()) {
    gtk_window_set_title(GTK_WINDOW(window_), title);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
}

TestWindow::~TestWindow() { gtk_widget_destroy(window_); }

gui::WindowInfo TestWindow::Show() {
    gtk_widget_show_all(window_);
    // The window is found by its title, so the title should be unique on the screen.
    auto info = gui::WaitForWindow(gtk_window_get_title(GTK_WINDOW(window_)));
    if (!info) throw std::runtime_error("the test window did not appear");
    gui::FocusWindow(info->id);
    gui::Settle();
    return *info;
}

GdkRectangle ScreenRect(GtkWidget* widget) {
    GtkAllocation a;
    // Only the size is used from here; the position comes from translating the widget's corner to
    // the top-level window and adding that window's origin.
    gtk_widget_get_allocation(widget, &a);
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    int wx = 0, wy = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &wx, &wy);
    return {ox + wx, oy + wy, a.width, a.height};
}

std::string BandsPng(const std::vector<std::uint32_t>& colours, int bandWidth, int height, int extraColumns,
                     std::uint32_t extraColour) {
    // Three colours in bands of 10 with 2 extra columns give a width of 32.
    const int width = bandWidth * static_cast<int>(colours.size()) + extraColumns;
    g_autoptr(GdkPixbuf) picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    auto fill = [&](int x, int w, std::uint32_t rgb) {
        // The sub-pixbuf shares its pixels with the picture, so filling it paints the picture.
        g_autoptr(GdkPixbuf) band = gdk_pixbuf_new_subpixbuf(picture, x, 0, w, height);
        // gdk_pixbuf_fill expects RGBA: 0xFF00FF becomes 0xFF00FFFF.
        gdk_pixbuf_fill(band, (rgb << 8) | 0xFF);
    };
    for (std::size_t i = 0; i < colours.size(); ++i) fill(static_cast<int>(i) * bandWidth, bandWidth, colours[i]);
    if (extraColumns > 0) fill(width - extraColumns, extraColumns, extraColour);
    g_autofree gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "png", nullptr, nullptr))
        throw std::runtime_error("cannot encode the test picture");
    return std::string(buffer, size);
}

gui::Screenshot Shot() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return gui::TakeScreenshot();
}

}  // namespace zor::test::controls
