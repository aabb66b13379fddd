/*
 * Feeds synthetic face landmarks and generated pictures through FeatureExtractor::process and
 * checks what comes back: channel values looked up by name, flags, quality and diagnostics. The
 * extractor remembers earlier calls, so the order and the capture times of the calls inside a test
 * are part of its input. A value that cannot be measured is expected as NaN, and a frame without a
 * usable face as a sample that is NaN throughout with quality 0. Expected numbers come from the
 * default face, whose outer eye corners are 100 px apart, and from frames 1/30 s apart.
 */
#include "vision/feature_extractor.hpp"
#include "contracts/feature_layout.hpp"

#include "core/error.hpp"
#include "synthetic_face.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace tavrin {
namespace {

using testing::frame_ns;
using testing::SyntheticFace;
using testing::textured_frame;

// EXPECT_NE records a failure but does not stop the function, so an unknown name comes back as
// FEATURE_NAMES.size(), one past the last slot.
int slot(const std::string& name) {
    const auto found = std::find(FEATURE_NAMES.begin(), FEATURE_NAMES.end(), name);
    EXPECT_NE(found, FEATURE_NAMES.end()) << name;
    return static_cast<int>(found - FEATURE_NAMES.begin());
}

// The bounds check in at() matters here: for an unknown name slot() returns 189, and at() then
// throws instead of reading past the end.
float value(const FeatureSample& sample, const std::string& name) {
    return sample.values.at(static_cast<std::size_t>(slot(name)));
}

bool has_flag(const FeatureSample& sample, const std::string& flag) {
    return std::find(sample.flags.begin(), sample.flags.end(), flag) != sample.flags.end();
}

// An empty values container would also pass, because all_of is true for an empty range; the checks
// for 189 values elsewhere cover the size.
bool all_nan(const FeatureSample& sample) {
    return std::all_of(sample.values.begin(), sample.values.end(), [](float v) { return std::isnan(v); });
}

// Velocities, accelerations, gaze speed and flow: the channels that need an unbroken sequence.
const std::vector<std::string> kSequenceChannels = {"nose_speed", "chin_acceleration", "gaze_velocity",
                                                    "flow_face_dx", "flow_mouth_p90"};

// GoogleTest builds a new fixture object for each TEST_F, so a test starts with an extractor that
// has seen no frames, and its changes to the face do not reach other tests.
class ExtractorTest : public ::testing::Test {
protected:
    FeatureSample run(int frame_index, const std::vector<MatrixXfR>& faces, const cv::Mat& frame) {
        return extractor.process(frame, frame_ns(frame_index), faces);
    }
    // Wraps the face's landmarks in a one-element list and uses the fixture's own picture, so
    // repeated calls show an unmoving image.
    FeatureSample run(int frame_index, const SyntheticFace& face) {
        return run(frame_index, {face.landmarks()}, frame);
    }

    // Carries the sequence history from one run() to the next within a test.
    FeatureExtractor extractor;
    SyntheticFace face;
    cv::Mat frame = textured_frame(640, 480);
};

// Pins positions as well as names, since consumers of the array depend on the order. Slots 101 to
// 111 hold the 11 flow values of one region, and 101 to 188 has room for eight such blocks: 101 +
// 8 * 11 = 189.
TEST(FeatureLayout, HasTheVersionedOrderOf189Channels) {
    EXPECT_EQ(FEATURE_VERSION, "1.0.0");
    // A fatal check, because the lines below index up to 188.
    ASSERT_EQ(FEATURE_NAMES.size(), 189u);
    // The set drops repeats, so a duplicated name would shrink it; slot() would find just the
    // first of two equal names.
    EXPECT_EQ(std::set<std::string>(FEATURE_NAMES.begin(), FEATURE_NAMES.end()).size(), 189u);
    EXPECT_EQ(FEATURE_NAMES[0], "left_ear");
    EXPECT_EQ(FEATURE_NAMES[22], "right_brow_height");
    EXPECT_EQ(FEATURE_NAMES[23], "head_pitch");
    EXPECT_EQ(FEATURE_NAMES[29], "nose_x");
    EXPECT_EQ(FEATURE_NAMES[34], "nose_variance");
    EXPECT_EQ(FEATURE_NAMES[35], "upper_lip_x");
    EXPECT_EQ(FEATURE_NAMES[100], "right_brow_variance");
    EXPECT_EQ(FEATURE_NAMES[101], "flow_left_eye_dx");
    EXPECT_EQ(FEATURE_NAMES[111], "flow_left_eye_dir_up");
    EXPECT_EQ(FEATURE_NAMES[188], "flow_face_dir_up");
}

TEST_F(ExtractorTest, SteadyFrontalFaceGivesFullQualityAndFillsInAsFramesArrive) {
    const FeatureSample first = run(0, face);
    EXPECT_TRUE(first.flags.empty()) << ::testing::PrintToString(first.flags);
    EXPECT_DOUBLE_EQ(first.quality, 1.0);
    EXPECT_EQ(first.values.size(), 189u);
    EXPECT_NEAR(value(first, "left_ear"), 0.3, 1e-4);
    EXPECT_NEAR(value(first, "right_ear"), 0.3, 1e-4);
    EXPECT_NEAR(value(first, "ear_asymmetry"), 0.0, 1e-5);
    EXPECT_FLOAT_EQ(value(first, "blink_probability_proxy"), 0.0f);
    EXPECT_NEAR(value(first, "head_yaw"), 0.0, 0.5);
    // The eye is 42 px wide at a scale of 100 px, hence 0.42, and the expected ratio is 0.1 /
    // 0.42, about 0.238.
    EXPECT_NEAR(value(first, "iris_size_proxy_left"), 2 * 0.05 / 0.42, 1e-4);
    EXPECT_NEAR(value(first, "left_gaze_x"), 0.0, 1e-5);
    EXPECT_NEAR(value(first, "mouth_opening"), 0.05, 1e-4);
    // The height is a straight-line distance, not just a vertical one: 0.01 across and 0.187 up
    // give about 0.1873.
    EXPECT_NEAR(value(first, "left_brow_height"), std::hypot(0.01, 0.25 - 0.063), 1e-4);
    // With no earlier frame these channels are NaN rather than 0, and that alone costs neither a
    // flag nor quality.
    for (const auto& name : kSequenceChannels) {
        EXPECT_TRUE(std::isnan(value(first, name))) << name;
    }
    EXPECT_TRUE(std::isnan(value(first, "nose_variance")));
    EXPECT_EQ(first.landmarks->rows(), 478);
    const Json& d = first.diagnostics;
    EXPECT_EQ(d["face_count"], 1);
    EXPECT_EQ(d["feature_version"], "1.0.0");
    EXPECT_EQ(d["quality_basis"], "heuristic sensor usability; not detector probability");
    EXPECT_NEAR(d["face_scale_px"].get<double>(), 100.0, 1e-3);
    EXPECT_NEAR(d["eye_width_px"].get<double>(), 42.0, 1e-3);
    EXPECT_TRUE(d["pose"].contains("head_roll"));
    // The key is left out on a first frame, not stored as null or 0, so readers have to test for
    // it.
    EXPECT_FALSE(d.contains("head_motion_per_s"));

    // Acceleration is a change of speed and so takes three positions, which is why the third frame
    // is the one checked.
    run(1, face);
    const FeatureSample third = run(2, face);
    EXPECT_TRUE(third.flags.empty());
    EXPECT_NEAR(value(third, "nose_speed"), 0.0, 1e-6);
    EXPECT_NEAR(value(third, "chin_acceleration"), 0.0, 1e-6);
    EXPECT_NEAR(value(third, "gaze_velocity"), 0.0, 1e-6);
    EXPECT_NEAR(value(third, "flow_face_dx"), 0.0, 0.01);  // the picture did not move
    EXPECT_NEAR(value(third, "nose_variance"), 0.0, 1e-9);
    EXPECT_TRUE(std::isnan(value(third, "blink_interval_s")));
    EXPECT_NEAR(third.diagnostics["head_motion_per_s"].get<double>(), 0.0, 1e-9);
    // isfinite rejects infinities as well as NaN, so a division by zero in one of the channels
    // would lower this count too.
    const auto finite = std::count_if(third.values.begin(), third.values.end(), [](float v) { return std::isfinite(v); });
    EXPECT_EQ(finite, 188);  // all but the blink interval
}

TEST_F(ExtractorTest, TwoFacesGiveAMissingSampleAndBreakTheSequence) {
    run(0, face);
    run(1, face);
    const FeatureSample two = run(2, {face.landmarks(), face.landmarks()}, frame);
    EXPECT_TRUE(all_nan(two));
    EXPECT_EQ(two.quality, 0.0);
    EXPECT_EQ(two.flags, std::vector<std::string>{"multiple_faces"});
    EXPECT_FALSE(two.landmarks.has_value());
    EXPECT_EQ(two.diagnostics["face_count"], 2);
    // Frame 3 comes just 2/30 s after the last good frame and raises no gap flag, so the missing
    // speed and flow show that the two-face frame itself ended the sequence. Values of a single
    // frame, such as left_ear, return at once.
    const FeatureSample next = run(3, face);
    EXPECT_TRUE(next.flags.empty());
    EXPECT_TRUE(std::isnan(value(next, "nose_speed")));
    EXPECT_TRUE(std::isnan(value(next, "flow_face_dx")));
    EXPECT_FALSE(std::isnan(value(next, "left_ear")));
}

TEST_F(ExtractorTest, NoFaceAndUnusableLandmarksGiveMissingSamples) {
    const FeatureSample none = run(0, {}, frame);
    EXPECT_EQ(none.flags, std::vector<std::string>{"face_lost"});
    EXPECT_TRUE(all_nan(none));
    MatrixXfR with_nan = face.landmarks();
    // One NaN coordinate in one point is enough to reject the whole face.
    with_nan(5, 1) = std::numeric_limits<float>::quiet_NaN();
    int frame_index = 1;
    // The cases are a NaN, a missing depth column and too few points. The explicit MatrixXfR
    // conversions give the list elements one common type, which the braced list needs. Advancing
    // frame_index keeps a repeated capture time from adding its own flag.
    for (const MatrixXfR& bad : {with_nan, MatrixXfR(face.landmarks().leftCols(2)), MatrixXfR(face.landmarks().topRows(400))}) {
        const FeatureSample sample = run(frame_index++, {bad}, frame);
        EXPECT_EQ(sample.flags, std::vector<std::string>{"invalid_landmarks"});
        EXPECT_TRUE(all_nan(sample));
        EXPECT_EQ(sample.quality, 0.0);
    }
}

TEST_F(ExtractorTest, GapOfAThirdOfASecondIsFlaggedAndLosesSequenceValues) {
    run(0, face);
    run(1, face);
    // 300 ms is nine frame periods. The face is still measured, at quality 0.3, but nothing is
    // differenced across the gap.
    const FeatureSample gap = extractor.process(frame, frame_ns(1) + 300'000'000, {face.landmarks()});
    EXPECT_EQ(gap.flags, std::vector<std::string>{"frame_gap"});
    EXPECT_DOUBLE_EQ(gap.quality, 0.3);
    for (const auto& name : kSequenceChannels) {
        EXPECT_TRUE(std::isnan(value(gap, name))) << name;
    }
    EXPECT_FALSE(std::isnan(value(gap, "left_ear")));
}

TEST_F(ExtractorTest, RepeatedCaptureTimeHasZeroQuality) {
    run(0, face);
    // The same index gives the same timestamp, and a speed over zero elapsed time has no value.
    const FeatureSample repeated = run(0, face);
    EXPECT_EQ(repeated.flags, std::vector<std::string>{"timestamp_discontinuity"});
    EXPECT_EQ(repeated.quality, 0.0);
    EXPECT_TRUE(std::isnan(value(repeated, "nose_speed")));
}

// Both sizes raise the same flag, so the flag alone does not tell whether values exist: at 4 px
// they are all NaN with quality 0, at 40 px they are measured with quality 0.4.
TEST_F(ExtractorTest, TinyFaceIsMissingButKeepsLandmarksSmallFaceIsPenalised) {
    face.eye_distance_px = 4;
    const FeatureSample tiny = run(0, face);
    EXPECT_EQ(tiny.flags, std::vector<std::string>{"face_too_small"});
    EXPECT_TRUE(all_nan(tiny));
    EXPECT_EQ(tiny.quality, 0.0);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(tiny.landmarks.has_value());
    EXPECT_EQ(tiny.landmarks->rows(), 478);

    face.eye_distance_px = 40;
    const FeatureSample small = run(1, face);
    EXPECT_EQ(small.flags, std::vector<std::string>{"face_too_small"});
    EXPECT_DOUBLE_EQ(small.quality, 0.4);
    // The eye ratio does not depend on scale, so it stays at 0.3 for the smaller face.
    EXPECT_NEAR(value(small, "left_ear"), 0.3, 1e-3);
}

TEST_F(ExtractorTest, WithoutIrisPointsOnlyGazeAndIrisSizeAreMissing) {
    face.points = 468;
    run(0, face);
    // A second frame is needed: with nose_speed finite, a NaN gaze_velocity can be put down to the
    // absent iris points and not to a lack of history.
    const FeatureSample sample = run(1, face);
    EXPECT_TRUE(sample.flags.empty());
    for (const char* name : {"left_gaze_x", "left_gaze_y", "right_gaze_x", "right_gaze_y", "iris_size_proxy_left",
                             "iris_size_proxy_right", "gaze_velocity", "fixation_variance"}) {
        EXPECT_TRUE(std::isnan(value(sample, name))) << name;
    }
    for (const char* name : {"left_ear", "blink_probability_proxy", "left_eye_brightness", "mouth_width", "head_pitch",
                             "nose_speed", "flow_mouth_dx"}) {
        EXPECT_FALSE(std::isnan(value(sample, name))) << name;
    }
}

TEST_F(ExtractorTest, BlinkOnsetDurationAndIntervalFollowTheClosedFrames) {
    SyntheticFace closed = face;
    closed.eye_aspect = 0.1;
    // Frames: open, closed, closed, open, open, closed.
    run(0, face);
    // An onset starts the duration at 0, and there is no interval yet because no earlier onset
    // exists.
    const FeatureSample onset = run(1, closed);
    EXPECT_EQ(value(onset, "blink_onset"), 1.0f);
    EXPECT_FLOAT_EQ(value(onset, "blink_duration_s"), 0.0f);
    EXPECT_TRUE(std::isnan(value(onset, "blink_interval_s")));
    EXPECT_NEAR(value(onset, "blink_probability_proxy"), 1.0f, 1e-5);
    EXPECT_TRUE(has_flag(onset, "blink_obstruction"));
    EXPECT_DOUBLE_EQ(onset.quality, 0.8);
    const FeatureSample held = run(2, closed);
    EXPECT_EQ(value(held, "blink_onset"), 0.0f);
    EXPECT_NEAR(value(held, "blink_duration_s"), 1.0 / 30, 1e-6);
    // The duration runs from the onset to the first open frame, so frames 1 to 3 give 2/30 s
    // although just two frames were closed.
    const FeatureSample reopened = run(3, face);
    EXPECT_NEAR(value(reopened, "blink_duration_s"), 2.0 / 30, 1e-6);
    run(4, face);
    const FeatureSample second = run(5, closed);
    EXPECT_EQ(value(second, "blink_onset"), 1.0f);
    // Intervals are counted from onset to onset, here frame 1 to frame 5, not from the reopening
    // at frame 3.
    EXPECT_NEAR(value(second, "blink_interval_s"), 4.0 / 30, 1e-6);
}

TEST_F(ExtractorTest, FaceBoxTouchingTheBorderIsPenalisedButMeasured) {
    // The grid's leftmost points sit 0.7 eye distances left of the centre: put them at x = 3.5 px.
    face.centre_x = 3.5 + 0.85 * face.eye_distance_px;  // point 234 is the leftmost at -0.85
    // With the eye distance at 100 px the centre lands at x = 88.5 px. The points are still inside
    // the picture, so the flag also covers a face that merely comes close to the edge.
    const FeatureSample sample = run(0, face);
    EXPECT_EQ(sample.flags, std::vector<std::string>{"face_outside_frame"});
    EXPECT_DOUBLE_EQ(sample.quality, 0.3);
    EXPECT_FALSE(std::isnan(value(sample, "left_ear")));
}

TEST_F(ExtractorTest, FaceOffTheImageIsMissingAndAbsurdlyLargeOneIsSurvived) {
    MatrixXfR beside = face.landmarks();
    // Landmarks are fractions of the image, so adding 2 moves the face two widths, or 1280 px, to
    // the right.
    beside.col(0).array() += 2.0f;
    const FeatureSample missing = run(0, {beside}, frame);
    EXPECT_EQ(missing.flags, (std::vector<std::string>{"face_outside_frame", "roi_invalid"}));
    EXPECT_TRUE(all_nan(missing));
    EXPECT_TRUE(missing.landmarks.has_value());

    // Pixel positions reach about 3e11, far beyond a 32-bit integer, so converting them to an
    // image rectangle must be guarded. The test asks for a flagged sample of full length, not for
    // particular values.
    const MatrixXfR huge = face.landmarks() * 1e9f;
    const FeatureSample sample = run(1, {huge}, frame);
    EXPECT_TRUE(has_flag(sample, "face_outside_frame"));
    EXPECT_EQ(sample.values.size(), 189u);
}

TEST_F(ExtractorTest, DarkFlatFrameFlagsLightingAndBlurTogether) {
    const cv::Mat dark(480, 640, CV_8UC3, cv::Scalar::all(20));
    const FeatureSample sample = run(0, {face.landmarks()}, dark);
    EXPECT_EQ(sample.flags, (std::vector<std::string>{"blur_or_occlusion", "low_lighting"}));
    // Penalties multiply: the two flags together give 0.5 * 0.6 = 0.3.
    EXPECT_DOUBLE_EQ(sample.quality, 0.3);
    EXPECT_NEAR(sample.diagnostics["lighting"].get<double>(), 20.0, 1e-9);
    // The diagnostic keeps the 0 to 255 scale while the channel is divided by 255, about 0.078
    // here.
    EXPECT_NEAR(value(sample, "left_eye_brightness"), 20.0 / 255, 1e-6);
}

TEST_F(ExtractorTest, FlagsAreSortedAndUniqueAndExtraFlagsCount) {
    const cv::Mat dark(480, 640, CV_8UC3, cv::Scalar::all(20));
    const FeatureSample sample = extractor.process(dark, frame_ns(0), {face.landmarks()},
                                                   {"low_lighting", "camera_frame_dropped", "camera_frame_dropped"},
                                                   Json{{"camera_index", 0}});
    EXPECT_EQ(sample.flags, (std::vector<std::string>{"blur_or_occlusion", "camera_frame_dropped", "low_lighting"}));
    // low_lighting is both passed in and detected, and camera_frame_dropped is passed twice, yet
    // each factor applies once: 0.3 * 0.85 = 0.255.
    EXPECT_DOUBLE_EQ(sample.quality, 0.5 * 0.6 * 0.85);
    EXPECT_EQ(sample.diagnostics["camera_index"], 0);
}

TEST_F(ExtractorTest, LightingShiftAndLargeHeadMovementAreFlagged) {
    run(0, face);
    // Adding a scalar builds a new picture and leaves the fixture's frame as it was.
    const cv::Mat brighter = frame + cv::Scalar::all(25);
    SyntheticFace moved = face;
    moved.centre_x += 10;  // 10 px in 1/30 s = 3 face widths per second
    const FeatureSample sample = run(1, {moved.landmarks()}, brighter);
    EXPECT_TRUE(has_flag(sample, "lighting_shift"));
    EXPECT_TRUE(has_flag(sample, "large_head_movement"));
    EXPECT_NEAR(sample.diagnostics["head_motion_per_s"].get<double>(), 3.0, 1e-3);
}

TEST_F(ExtractorTest, FlowMeasuresSkinMovingUnderStillLandmarks) {
    run(0, face);
    // The picture moves 2 px right while the landmarks stay: 2 / 100 eye distances in 1/30 s.
    const FeatureSample sample = run(1, {face.landmarks()}, textured_frame(640, 480, 2.0));
    // 0.02 eye distances times 30 frames per second gives 0.6 per second. The margin of a tenth
    // allows for flow being estimated from the picture.
    EXPECT_NEAR(value(sample, "flow_face_dx"), 0.6, 0.06);
    EXPECT_NEAR(value(sample, "flow_face_dy"), 0.0, 0.06);
    EXPECT_NEAR(value(sample, "flow_face_median_dx"), 0.6, 0.06);
    EXPECT_GT(value(sample, "flow_face_dir_right"), 0.9);
    EXPECT_NEAR(value(sample, "flow_left_eye_magnitude"), 0.6, 0.1);
}

TEST_F(ExtractorTest, RegionOutsideTheStabilisedCropIsInvalid) {
    MatrixXfR landmarks = face.landmarks();
    landmarks(152, 1) += 200.0f / 480;  // chin far below the crop
    run(0, {landmarks}, frame);
    // Flow needs two frames; the finite mouth value shows that the history is there, and that one
    // region out of reach does not cost the others theirs.
    const FeatureSample sample = run(1, {landmarks}, frame);
    EXPECT_TRUE(has_flag(sample, "roi_invalid"));
    EXPECT_TRUE(std::isnan(value(sample, "flow_jaw_dx")));
    EXPECT_TRUE(std::isnan(value(sample, "flow_face_p90")));
    EXPECT_FALSE(std::isnan(value(sample, "flow_mouth_dx")));
}

TEST_F(ExtractorTest, NonColourFrameIsRefused) {
    const cv::Mat gray(480, 640, CV_8UC1, cv::Scalar(100));
    // A wrong pixel format throws, unlike an unusable face, which yields a flagged sample.
    EXPECT_THROW(extractor.process(gray, frame_ns(0), {face.landmarks()}), Error);
}

}  // namespace
}  // namespace tavrin
