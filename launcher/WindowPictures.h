// Pictures and shapes shared by the launcher's two windows: a cairo region owned by a
// unique_ptr, and a picture decoded from bytes held in memory.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <memory>
#include <string>

namespace zor::launcher {

struct RegionDeleter {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDeleter>;

// Decodes `data` (any format GdkPixbuf reads) in place. Returns a new reference, or nullptr
// with the reason in `*reason` (when given).
inline GdkPixbuf* DecodePicture(const void* data, std::size_t size, std::string* reason = nullptr) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    GdkPixbuf* picture = nullptr;
    if (gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
        picture = gdk_pixbuf_loader_get_pixbuf(loader);
        if (picture) g_object_ref(picture);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (!picture && reason) *reason = error ? error->message : "no picture";
    g_clear_error(&error);
    g_object_unref(loader);
    return picture;
}

}  // namespace zor::launcher
