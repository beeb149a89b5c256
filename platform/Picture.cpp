/*
 * Feeds bytes in memory to a GdkPixbufLoader in one write, closes it and hands out the finished
 * picture with a reference of its own.
 */
#include "Picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace zor::platform {

GObjectPtr<GdkPixbuf> DecodePicture(const void* data, std::size_t size, std::string* reason, const char* format) {
    GError* error = nullptr;
    GObjectPtr<GdkPixbufLoader> loader(format ? gdk_pixbuf_loader_new_with_type(format, &error)
                                              : gdk_pixbuf_loader_new());
    GObjectPtr<GdkPixbuf> picture;
    if (loader) {
        if (gdk_pixbuf_loader_write(loader.get(), static_cast<const guchar*>(data), size, &error) &&
            gdk_pixbuf_loader_close(loader.get(), &error)) {
            // The loader owns the pixbuf it returns, so a reference is added before the loader
            // goes.
            picture = Ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
        } else {
            // A loader is closed before it goes, whatever it made of the bytes.
            gdk_pixbuf_loader_close(loader.get(), nullptr);
        }
    }
    if (!picture && reason) *reason = error ? error->message : "no image in the data";
    // The message has been copied by now, so the error can be freed.
    g_clear_error(&error);
    return picture;
}

} // namespace zor::platform
