/*
 * Checks when a measured crop square replaces the kept one, and whether the centre of one square
 * lies inside another that may be turned.
 */
#include "vision/face_roi.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace tavrin {
namespace {

constexpr float kDegree = std::numbers::pi_v<float> / 180;

bool same(const RotatedRoi& a, const RotatedRoi& b) {
    // Floats are compared exactly, so a blend of the kept and the measured square would fail.
    return a.centre_x == b.centre_x && a.centre_y == b.centre_y && a.size == b.size && a.rotation == b.rotation;
}

TEST(SteadyRoi, KeepsTheCropUntilACornerMovesTwoPercentOfTheSide) {
    const RotatedRoi kept{300.0f, 200.0f, 150.0f, 10 * kDegree};
    struct Case {
        const char* change;
        RotatedRoi measured;
        bool keeps;
    };
    // For a side of 150 the limit is 3 px. A corner lies 106.07 px from the centre, so a turn of
    // 1.5 degrees moves it 2.78 px and one of 1.7 degrees 3.15 px.
    const Case cases[] = {
        {"same square", kept, true},
        {"moved 2.5 px (1.7 %)", {302.5f, 200.0f, 150.0f, 10 * kDegree}, true},
        {"moved 3.5 px (2.3 %)", {300.0f, 196.5f, 150.0f, 10 * kDegree}, false},
        {"turned 1.5 degrees (1.9 %)", {300.0f, 200.0f, 150.0f, 8.5f * kDegree}, true},
        {"turned 1.7 degrees (2.1 %)", {300.0f, 200.0f, 150.0f, 11.7f * kDegree}, false},
        {"grown 2.5 % (1.8 % at the corners)", {300.0f, 200.0f, 153.75f, 10 * kDegree}, true},
        {"shrunk 3 % (2.1 % at the corners)", {300.0f, 200.0f, 145.5f, 10 * kDegree}, false},
        {"a whole turn round", {300.0f, 200.0f, 150.0f, 370 * kDegree}, true},
    };
    for (const Case& c : cases) {
        const RotatedRoi next = steady_roi(kept, c.measured);
        EXPECT_TRUE(same(next, c.keeps ? kept : c.measured)) << c.change;
    }
}

TEST(CentreInside, UsesTheTurnedSquare) {
    const RotatedRoi upright{100.0f, 100.0f, 40.0f, 0.0f};
    const RotatedRoi turned{100.0f, 100.0f, 40.0f, 45 * kDegree};
    // The offset (18, 18) is within the half side of 20, but measures 25.5 along a turned axis.
    // The offset 27 below becomes 19.1 along both turned axes.
    const RotatedRoi near_corner{118.0f, 118.0f, 10.0f, 0.0f};  // inside the upright square only
    const RotatedRoi on_axis{127.0f, 100.0f, 10.0f, 0.0f};      // inside the turned square only
    EXPECT_TRUE(centre_inside(near_corner, upright));
    EXPECT_FALSE(centre_inside(near_corner, turned));
    EXPECT_FALSE(centre_inside(on_axis, upright));
    EXPECT_TRUE(centre_inside(on_axis, turned));
}

}  // namespace
}  // namespace tavrin
