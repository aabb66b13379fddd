#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tavrin {

inline constexpr const char* DEFAULT_THEME = "Dawn Pink";
inline constexpr const char* APPEARANCE_VERSION = "dawn-pink-1";
inline constexpr const char* DAWN_PINK = "#F3E9E5";
inline constexpr const char* DAWN_TEXT = "#3F2C35";

// The twelve colour roles of a theme, as exact sRGB hex strings.
struct Palette {
    const char* bg;
    const char* panel;
    const char* raised;
    const char* line;
    const char* text;
    const char* muted;
    const char* accent;
    const char* ink;
    const char* danger;
    const char* focus;
    const char* neighbor;
    const char* point;
};

// "Dawn Pink", "Dark" and "Light". "System" is resolved by the interface, not here.
extern const std::map<std::string, Palette, std::less<>> PALETTES;

// The palette of a theme name; an unknown name falls back to "Dawn Pink".
const Palette& palette_for(std::string_view theme);

}  // namespace tavrin
