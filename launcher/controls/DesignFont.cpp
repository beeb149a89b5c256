/*
 * Makes fontconfig answer requests for the design font with the CJK font, by adding alias rules
 * held in memory to the current configuration. Registration is tried once per process, and Pango
 * is then told to drop its earlier answers. The outcome is judged by asking fontconfig to match
 * the design family.
 */
#include "DesignFont.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <fmt/format.h>

namespace zor::launcher {

namespace {

std::string AliasRules() {
    std::string rules = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
    for (const char* family : {kDesignFontFamily, "SimSun"})
        rules += fmt::format(
            "  <alias binding=\"same\"><family>{}</family><prefer><family>{}</family></prefer></alias>\n", family,
            kCjkFontFamily);
    rules += "</fontconfig>\n";
    return rules;
}

}  // namespace

std::string ResolvedFontFamily(const std::string& family) {
    // The text is parsed as a fontconfig name, so a ':' in it starts properties and is not part of
    // the family.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!pattern) return {};
    // Aliases take effect in this substitution, so it has to run before the match.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string resolved;
    FcChar8* name = nullptr;
    // The name belongs to `match` and must be copied before that is destroyed. A match is the
    // closest font, not necessarily the one asked for.
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) resolved = reinterpret_cast<char*>(name);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return resolved;
}

bool RegisterDesignFonts() {
    // A failure is remembered as well: later calls do not try again.
    static const bool registered = [] {
        if (!FcInit()) return false;
        FcConfig* config = FcConfigGetCurrent();
        const std::string rules = AliasRules();
        if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue))
            return false;
        // Pango keeps what it has resolved; it must look again.
        PangoFontMap* fontMap = pango_cairo_font_map_get_default();
        if (PANGO_IS_FC_FONT_MAP(fontMap)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fontMap));
        return true;
    }();
    // Loading the rules does not prove that the font is installed, so the match is checked on each
    // call.
    return registered && ResolvedFontFamily(kDesignFontFamily) == kCjkFontFamily;
}

}  // namespace zor::launcher
