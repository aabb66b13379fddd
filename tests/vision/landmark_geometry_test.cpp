/*
 * Checks the geometry and flow helpers against numbers that can be worked out by hand. Landmarks
 * go in as fractions of the image size, and normalisation turns them into eye-distance units on
 * axes fixed to the face. The pose test works backwards: it projects a head model with a known
 * turn and position, then expects head_pose to recover both. The flow tests pass displacement
 * pairs through flow_vector and then flow_statistics. The tests share helper functions but no
 * state.
 */
#include "vision/flow_features.hpp"
#include "vision/head_pose.hpp"
#include "vision/landmark_geometry.hpp"

#include "core/error.hpp"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>

namespace tavrin {
namespace {

// Unset points all sit at the image centre with depth 0. Both eye corners would then coincide and
// give a scale of 0, so a test that normalises must set rows 33 and 263 itself.
MatrixXfR blank_landmarks(int rows = 478) {
    MatrixXfR landmarks = MatrixXfR::Constant(rows, 3, 0.5f);
    landmarks.col(2).setZero();
    return landmarks;
}

TEST(NormalizeLandmarks, PutsOuterEyeCornersAtPlusMinusHalfInEyeDistanceUnits) {
    // 200 x 100 image: corners at pixels (50, 50) and (150, 50), so the scale is 100 px.
    MatrixXfR lm = blank_landmarks();
    lm.row(33) << 0.25f, 0.5f, 0.0f;
    lm.row(263) << 0.75f, 0.5f, 0.0f;
    lm.row(10) << 0.5f, 0.1f, 0.0f;
    lm.row(152) << 0.5f, 0.9f, 0.0f;
    lm.row(1) << 0.6f, 0.7f, 0.1f;  // pixels (120, 70), depth 20 px
    // The origin is midway between the corners, at pixel (100, 50), so point 1 lands at (120 -
    // 100) / 100 = 0.2 and (70 - 50) / 100 = 0.2. Depth is scaled by the image width like x: 0.1 *
    // 200 = 20 px, again 0.2.
    const NormalizedLandmarks n = normalize_landmarks(lm, 200, 100);
    EXPECT_DOUBLE_EQ(n.face_scale_px, 100.0);
    EXPECT_NEAR(n.points(33, 0), -0.5, 1e-6);
    EXPECT_NEAR(n.points(263, 0), 0.5, 1e-6);
    EXPECT_NEAR(n.points(152, 1), 0.4, 1e-6);   // chin below: y grows towards it
    EXPECT_NEAR(n.points(1, 0), 0.2, 1e-6);
    EXPECT_NEAR(n.points(1, 1), 0.2, 1e-6);
    EXPECT_NEAR(n.points(1, 2), 0.2, 1e-6);     // z axis = x cross y
}

TEST(NormalizeLandmarks, RemovesRollAndRefusesTinyFaces) {
    // The same face turned 30 degrees in the image plane normalises to the same points.
    MatrixXfR upright = blank_landmarks();
    upright.row(33) << 0.4f, 0.5f, 0.0f;
    upright.row(263) << 0.6f, 0.5f, 0.0f;
    upright.row(10) << 0.5f, 0.3f, 0.0f;
    upright.row(152) << 0.5f, 0.8f, 0.0f;
    upright.row(13) << 0.52f, 0.7f, 0.01f;
    const double angle = 30.0 * M_PI / 180.0;
    MatrixXfR turned = upright;
    // The other points lie on the centre of rotation and would not move. Depth stays as it is
    // because the turn is about the viewing axis, and the square image lets one factor of 400
    // serve both directions.
    for (int i : {33, 263, 10, 152, 13}) {
        const double x = (upright(i, 0) - 0.5) * 400;
        const double y = (upright(i, 1) - 0.5) * 400;
        turned(i, 0) = static_cast<float>(0.5 + (std::cos(angle) * x - std::sin(angle) * y) / 400);
        turned(i, 1) = static_cast<float>(0.5 + (std::sin(angle) * x + std::cos(angle) * y) / 400);
    }
    const auto a = normalize_landmarks(upright, 400, 400);
    const auto b = normalize_landmarks(turned, 400, 400);
    EXPECT_NEAR(a.face_scale_px, 80.0, 1e-3);
    EXPECT_NEAR(b.face_scale_px, 80.0, 1e-3);
    for (int i : {33, 263, 152, 13}) {
        for (int d = 0; d < 3; ++d) {
            EXPECT_NEAR(a.points(i, d), b.points(i, d), 1e-5) << "point " << i;
        }
    }
    MatrixXfR tiny = upright;
    tiny.row(263) << 0.41f, 0.5f, 0.0f;  // 4 px apart
    try {
        normalize_landmarks(tiny, 400, 400);
        FAIL() << "expected an error";
    } catch (const Error& error) {
        // The text is compared exactly, so rewording the message breaks this test.
        EXPECT_STREQ(error.what(), "Face scale too small");
    }
}

TEST(EyeAspectRatio, IsLidOpeningOverTwiceTheEyeWidth) {
    FacePoints p = FacePoints::Zero(6, 3);
    p.row(0) << 0, 0, 0;   // a: corner
    p.row(1) << 1, 1, 0;   // b
    p.row(2) << 3, 1, 0;   // c
    p.row(3) << 4, 0, 0;   // d: corner
    p.row(4) << 3, -1, 0;  // e
    p.row(5) << 1, -1, 0;  // f
    // The lid pairs are b-f and c-e, each 2 apart, and the corners are 4 apart: (2 + 2) / (2 * 4)
    // = 0.5.
    EXPECT_DOUBLE_EQ(eye_aspect_ratio(p, {0, 1, 2, 3, 4, 5}), 0.5);
    p.row(3) = p.row(0);  // collapsed width: floored, not infinite
    // The floor of 1e-6 applies to the whole denominator, the doubled width; flooring the width
    // itself would give half this value.
    EXPECT_DOUBLE_EQ(eye_aspect_ratio(p, {0, 1, 2, 3, 4, 5}), 4.0 / 1e-6);
}

// Landmarks at the projection of the generic head model turned by `rotation` (a rotation vector).
MatrixXfR posed_landmarks(const cv::Vec3d& rotation, const cv::Vec3d& translation, int width, int height) {
    // The order must match the landmark indices below, as point k of the model is written to
    // landmark indices[k].
    const std::vector<cv::Point3d> model = {{0, 0, 0},       {0, 330, 65},    {-225, -170, 135},
                                            {225, -170, 135}, {-150, 150, 125}, {150, 150, 125}};
    // The focal length equals the image width and the optical centre is the middle of the image.
    // head_pose has to assume the same camera, or the depth it recovers would be off in
    // proportion.
    const cv::Matx33d camera(width, 0, width / 2.0, 0, width, height / 2.0, 0, 0, 1);
    std::vector<cv::Point2d> projected;
    cv::projectPoints(model, rotation, translation, camera, cv::noArray(), projected);
    MatrixXfR lm = blank_landmarks();
    const int indices[6] = {1, 152, 33, 263, 61, 291};
    for (int k = 0; k < 6; ++k) {
        lm(indices[k], 0) = static_cast<float>(projected[k].x / width);
        lm(indices[k], 1) = static_cast<float>(projected[k].y / height);
    }
    return lm;
}

TEST(HeadPose, RecoversTurnsAboutEachAxisAndTheTranslation) {
    struct Case {
        cv::Vec3d rotation_vector;
        int angle_slot;
        double degrees;
    };
    const double r = M_PI / 180.0;
    // Each case turns about one axis, so the angle can be read straight from the rotation vector
    // and the other two slots must stay near 0.
    const Case cases[] = {{{15 * r, 0, 0}, 0, 15}, {{0, -20 * r, 0}, 1, -20}, {{0, 0, 10 * r}, 2, 10}};
    for (const Case& c : cases) {
        const auto pose = head_pose(posed_landmarks(c.rotation_vector, {30, -20, 2500}, 640, 480), 640, 480);
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_NEAR(pose[slot], slot == c.angle_slot ? c.degrees : 0.0, 0.5) << "slot " << slot;
        }
        // Translation comes back divided by 1000: 30, -20 and 2500 in model units become 0.030,
        // -0.020 and 2.5.
        EXPECT_NEAR(pose[3], 0.030, 0.005);
        EXPECT_NEAR(pose[4], -0.020, 0.005);
        EXPECT_NEAR(pose[5], 2.5, 0.1);
    }
}

std::vector<FlowVector> flow_vectors(const std::vector<std::pair<double, double>>& components) {
    std::vector<FlowVector> vectors;
    for (const auto& [dx, dy] : components) {
        vectors.push_back(flow_vector(dx, dy));
    }
    return vectors;
}

TEST(FlowStatistics, MeansMediansPercentileSpreadAndDirectionShares) {
    // Magnitudes 1, 2, 1, 3: right, down, left, up.
    const auto s = flow_statistics(flow_vectors({{1, 0}, {0, 2}, {-1, 0}, {0, -3}}));
    // The slots are mean dx and dy, median dx and dy, then mean, 90th percentile and variance of
    // the magnitude, then the shares for right, down, left and up.
    EXPECT_DOUBLE_EQ(s[0], 0.0);
    EXPECT_DOUBLE_EQ(s[1], -0.25);
    EXPECT_DOUBLE_EQ(s[2], 0.0);
    EXPECT_DOUBLE_EQ(s[3], 0.0);      // median of -3, 0, 0, 2
    EXPECT_DOUBLE_EQ(s[4], 1.75);
    EXPECT_NEAR(s[5], 2.7, 1e-12);    // sorted 1 1 2 3, position 2.7
    // The variance divides by the count, not by the count less one: 2.75 / 4 = 0.6875.
    EXPECT_DOUBLE_EQ(s[6], 0.6875);
    // Shares are weighted by magnitude rather than by number of vectors: the total is 1 + 2 + 1 +
    // 3 = 7, so the single upward vector of length 3 holds 3/7.
    EXPECT_NEAR(s[7], 1.0 / 7, 1e-12);
    EXPECT_NEAR(s[8], 2.0 / 7, 1e-12);
    EXPECT_NEAR(s[9], 1.0 / 7, 1e-12);
    EXPECT_NEAR(s[10], 3.0 / 7, 1e-12);

    // No motion leaves all shares 0.
    const auto still = flow_statistics(flow_vectors({{0, 0}, {0, 0}, {0, 0}}));
    // The total magnitude is 0 here, so the shares must not be divided by it; a NaN would fail
    // this comparison.
    EXPECT_DOUBLE_EQ(still[7] + still[8] + still[9] + still[10], 0.0);
}

TEST(FlowStatistics, DirectionBinsAreQuarterTurnsHoldingTheirLowerEdge) {
    // bin = floor(((atan2(dy, dx) + pi/4) mod 2 pi) / (pi/2)): a vector exactly on an edge
    // between two quarters counts towards the later one; image y grows downwards.
    struct Case {
        double dx, dy;
        int bin;
    };
    // For (1, 1) the shifted angle is exactly pi/2, which gives bin 1. For (-1, -1) it is -pi/2,
    // which the modulo must wrap to 3 pi/2 for bin 3, so a remainder that keeps the sign would not
    // do. The last two rows show that length plays no part.
    const Case cases[] = {
        {1, 0, 0},   {1, -1, 0}, {1, 0.99, 0},  {1, 1, 1},     {0, 1, 1},   {-0.99, 1, 1},
        {-1, 1, 2},  {-1, 0, 2}, {-1, -0.99, 2}, {-1, -1, 3},   {0, -1, 3},  {0.99, -1, 3},
        {3, -3, 0},  {1e-9, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flow_vector(c.dx, c.dy).bin, c.bin) << c.dx << ", " << c.dy;
    }
}

}  // namespace
}  // namespace tavrin
