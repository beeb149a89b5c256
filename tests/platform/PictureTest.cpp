/*
 * Encodes a small picture in memory as PNG and BMP, then runs DecodePicture over a table of good
 * and bad inputs. Good rows must give back the 3x2 size and a sole reference; bad rows must give
 * null and a reason.
 */
#include "platform/Picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

namespace zor::platform {
namespace {

// A 3x2 picture with alpha encoded in `format`.
std::string Encoded(const char* format) {
    GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2));
    gdk_pixbuf_fill(picture.get(), 0x11223344);
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(picture.get(), &buffer, &size, format, nullptr, nullptr)) return {};
    GCharPtr owned(buffer);
    // The length is explicit because image data contains zero bytes; the copy is made before
    // `owned` goes out of scope.
    return std::string(buffer, size);
}

TEST(DecodePicture, DecodesWhatItReadsAndSaysWhyNot) {
    const std::string png = Encoded("png");
    const std::string bmp = Encoded("bmp");
    // An empty string means encoding failed; with an empty `bmp`, the "only png" row would be
    // refused for having no bytes, not for its format.
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(bmp.empty());
    struct TCase {
        const char* name;
        std::string data;
        // Null accepts either encoding here; "png" makes the same BMP bytes fail.
        const char* format;
        bool decodes;
    } cases[] = {
        {"png", png, nullptr, true},
        {"png as png", png, "png", true},
        {"bmp", bmp, nullptr, true},
        {"bmp where only png is read", bmp, "png", false},
        {"truncated png", png.substr(0, png.size() / 2), nullptr, false},
        {"no bytes", "", nullptr, false},
        {"text", "not a picture at all", nullptr, false},
        {"unknown format", png, "no-such-format", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        GObjectPtr<GdkPixbuf> picture = DecodePicture(c.data.data(), c.data.size(), &reason, c.format);
        if (c.decodes) {
            ASSERT_NE(picture, nullptr) << reason;
            EXPECT_EQ(gdk_pixbuf_get_width(picture.get()), 3);
            EXPECT_EQ(gdk_pixbuf_get_height(picture.get()), 2);
            // Ours alone: the loader that made it is gone.
            EXPECT_EQ(G_OBJECT(picture.get())->ref_count, 1u);
        } else {
            EXPECT_EQ(picture, nullptr);
            EXPECT_FALSE(reason.empty());
            // The reason is optional: a null pointer for it must still end in a null picture.
            EXPECT_EQ(DecodePicture(c.data.data(), c.data.size(), nullptr, c.format), nullptr);
        }
    }
}

} // namespace
} // namespace zor::platform
