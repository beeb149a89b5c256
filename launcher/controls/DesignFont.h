// The design font of the launcher's windows: "宋体" 12 px. Linux systems have no such
// font, so the family (and its Latin name "SimSun") is made an alias of the installed CJK
// font, WenQuanYi Zen Hei, and labels written in "宋体" show Chinese text.
#pragma once

#include <string>

namespace zor::launcher {

inline constexpr const char* kDesignFontFamily = "宋体";
inline constexpr int kDesignFontPixels = 12;
inline constexpr const char* kCjkFontFamily = "WenQuanYi Zen Hei";

// Adds the alias to the program's font configuration (once; later calls do nothing) and
// tells Pango about it. Call on the GTK thread before the first text is laid out. Returns
// whether "宋体" now resolves to the CJK font (false when that font is not installed).
bool RegisterDesignFonts();

// The family fontconfig picks for `family` now.
std::string ResolvedFontFamily(const std::string& family);

}  // namespace zor::launcher
