#include "config/appearance.hpp"

#include <gtest/gtest.h>

using namespace tavrin;

TEST(AppearanceTest, PalettesAndFallback) {
    EXPECT_EQ(PALETTES.size(), 3u);
    EXPECT_STREQ(palette_for("Dark").bg, "#0c121a");
    EXPECT_STREQ(palette_for("Light").focus, "#855714");
    EXPECT_STREQ(palette_for("Dawn Pink").bg, DAWN_PINK);
    EXPECT_STREQ(palette_for("Dawn Pink").text, DAWN_TEXT);
    EXPECT_STREQ(palette_for("Sepia").accent, "#834258");
    EXPECT_STREQ(palette_for("System").bg, "#F3E9E5");
}
