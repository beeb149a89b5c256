// The design font "宋体" lays out Chinese text in the installed CJK font.
#include "launcher/controls/DesignFont.h"
#include "platform/GObjectPtr.h"

#include <gtest/gtest.h>

#include <pango/pangocairo.h>

#include <string>

namespace zor::launcher {
namespace {

// The family Pango uses for the first character of `text` in `family` at 12 px.
std::string FamilyUsed(const char* family, const char* text) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    // Pango has no automatic cleanup for its contexts.
    const platform::GObjectPtr<PangoContext> context(pango_font_map_create_context(map));
    g_autoptr(PangoLayout) layout = pango_layout_new(context.get());
    g_autoptr(PangoFontDescription) description = pango_font_description_new();
    pango_font_description_set_family(description, family);
    pango_font_description_set_absolute_size(description, kDesignFontPixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text, -1);
    std::string used;
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    if (line && line->runs) {
        auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
        g_autoptr(PangoFontDescription) actual = pango_font_describe(run->item->analysis.font);
        used = pango_font_description_get_family(actual);
    }
    return used;
}

TEST(DesignFont, SongTiAndSimSunResolveToTheCjkFont) {
    ASSERT_TRUE(RegisterDesignFonts()) << "is " << kCjkFontFamily << " installed (fonts-wqy-zenhei)?";
    EXPECT_TRUE(RegisterDesignFonts()) << "a second call changes nothing";
    EXPECT_EQ(ResolvedFontFamily("宋体"), kCjkFontFamily);
    EXPECT_EQ(ResolvedFontFamily("SimSun"), kCjkFontFamily);
    // The Latin letters of a label in "宋体" come from the same font: one label, one font.
    EXPECT_EQ(FamilyUsed("宋体", "Version"), kCjkFontFamily);
    EXPECT_EQ(FamilyUsed("宋体", "版本号："), kCjkFontFamily);
}

}  // namespace
}  // namespace zor::launcher
