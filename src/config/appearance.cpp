/*
 * Holds the built-in theme colours and looks them up by name, handing out references into a
 * constant map.
 */
#include "config/appearance.hpp"

namespace tavrin {

// Values are positional, in the member order of Palette: the first is `bg`, the last `point`.
const std::map<std::string, Palette, std::less<>> PALETTES{
    {"Dawn Pink", {"#F3E9E5", "#FBF6F3", "#E6D2D1", "#C6A8AC", "#3F2C35", "#735C64", "#834258", "#FFFBF9",
                   "#9B3449", "#532A45", "#A85572", "#9B7885"}},
    {"Dark", {"#0c121a", "#141d28", "#1c2835", "#293a49", "#e9eff3", "#96aab9", "#9be2cb", "#10271f", "#e99595",
              "#f3d6a0", "#b5ffee", "#649f99"}},
    {"Light", {"#f2f5f6", "#ffffff", "#e5ecef", "#ccd9de", "#182c39", "#526b79", "#197960", "#ffffff", "#9B3449",
               "#855714", "#197960", "#526b79"}},
};

const Palette& palette_for(std::string_view theme) {
    const auto it = PALETTES.find(theme);
    // The fallback is dereferenced unchecked, so DEFAULT_THEME must stay a key of PALETTES.
    return it != PALETTES.end() ? it->second : PALETTES.find(DEFAULT_THEME)->second;
}

}  // namespace tavrin
