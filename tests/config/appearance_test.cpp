#include "config/appearance.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace tavrin;

namespace {

// Roles in the order bg, panel, raised, line, text, muted, accent, ink, danger, focus, neighbor,
// point, spelled as the interface expects them (case differs between themes).
using Roles = std::array<std::string, 12>;

Roles roles_of(const Palette& p) {
    return {p.bg, p.panel, p.raised, p.line, p.text, p.muted, p.accent, p.ink, p.danger, p.focus, p.neighbor, p.point};
}

const Roles kDawnPink{"#F3E9E5", "#FBF6F3", "#E6D2D1", "#C6A8AC", "#3F2C35", "#735C64",
                      "#834258", "#FFFBF9", "#9B3449", "#532A45", "#A85572", "#9B7885"};

}  // namespace

TEST(AppearanceTest, PalettesHoldEveryRoleExactly) {
    EXPECT_EQ(PALETTES.size(), 3u);
    EXPECT_EQ(roles_of(palette_for("Dawn Pink")), kDawnPink);
    EXPECT_EQ(roles_of(palette_for("Dark")),
              (Roles{"#0c121a", "#141d28", "#1c2835", "#293a49", "#e9eff3", "#96aab9", "#9be2cb", "#10271f", "#e99595",
                     "#f3d6a0", "#b5ffee", "#649f99"}));
    EXPECT_EQ(roles_of(palette_for("Light")),
              (Roles{"#f2f5f6", "#ffffff", "#e5ecef", "#ccd9de", "#182c39", "#526b79", "#197960", "#ffffff", "#9B3449",
                     "#855714", "#197960", "#526b79"}));
}

TEST(AppearanceTest, DefaultsAndFallback) {
    EXPECT_STREQ(DEFAULT_THEME, "Dawn Pink");
    EXPECT_STREQ(APPEARANCE_VERSION, "dawn-pink-1");
    // The stimulus defaults are the Dawn Pink background and text.
    EXPECT_STREQ(DAWN_PINK, "#F3E9E5");
    EXPECT_STREQ(DAWN_TEXT, "#3F2C35");
    // "System" is resolved by the interface; here, like any unknown name, it falls back to Dawn Pink.
    for (const char* name : {"System", "Sepia", ""}) EXPECT_EQ(roles_of(palette_for(name)), kDawnPink) << name;
}
