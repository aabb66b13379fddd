// replay_samples reads back exactly what the recorder wrote, and refuses what it cannot trust.
#include "camera/replay_samples.hpp"
#include "camera/session_recorder.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "recording_test_support.hpp"
#include "support/temp_dir.hpp"
#include "contracts/feature_layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin {
namespace {

using ::testing::HasSubstr;
using testing::read_json_lines;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A sample full of values that are hard to carry through text. It is built the same way on each
// call, so a test can call it again to get the expected values instead of keeping a copy.
FeatureSample face_sample() {
    FeatureSample sample;
    // Both times end in odd nanoseconds, so rounding to microseconds on the way through the file
    // would show.
    sample.capture_ns = 1'000'000'123;
    sample.processed_ns = 1'012'000'456;
    // Runs from -3.3 upwards in steps of about 0.1. Most such fractions have no exact binary form,
    // so too few written digits would change them.
    for (int i = 0; i < FEATURE_COUNT; ++i) sample.values.push_back(0.1f * static_cast<float>(i) - 3.3f);
    sample.values[4] = kNaN;
    sample.values[5] = -kInf;
    // Two extremes of the float range: this one lies below the smallest normal float, the next is
    // the largest finite one.
    sample.values[6] = 1e-38f;
    sample.values[7] = 3.4028235e38f;
    sample.quality = 0.8125;
    sample.flags = {"camera_frame_dropped", "eye_resolution_low"};
    MatrixXfR landmarks(478, 3);
    for (Eigen::Index i = 0; i < landmarks.size(); ++i) landmarks.data()[i] = 0.001f * static_cast<float>(i) + 0.3f;
    // Row 2, column 1, which the raw file check finds again as landmarks[2][1].
    landmarks(2, 1) = kNaN;
    sample.landmarks = landmarks;
    sample.diagnostics = Json{{"face_count", 1}, {"lighting", 101.5}, {"pose", {{"head_yaw", std::nan("")}}}};
    return sample;
}

// The opposite case: no value is known. Quality, landmarks and diagnostics keep their defaults, so
// replay has to cope with absent landmarks and empty diagnostics.
FeatureSample lost_face_sample() {
    FeatureSample sample;
    sample.capture_ns = 1'033'000'000;
    sample.processed_ns = 1'040'000'000;
    sample.values.assign(FEATURE_COUNT, kNaN);
    sample.flags = {"no_face"};
    return sample;
}

// Finite values must match exactly. NaN and both infinities are written as JSON null, which keeps
// neither kind nor sign, so negative infinity in value 5 is expected back as NaN.
void expect_same_values(const std::vector<float>& actual, const std::vector<float>& written) {
    // Leaves only this helper on failure, not the calling test, but still keeps the loop from
    // indexing past the shorter vector.
    ASSERT_EQ(actual.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (std::isfinite(written[i])) {
            EXPECT_EQ(actual[i], written[i]) << i;
        } else {
            EXPECT_TRUE(std::isnan(actual[i])) << i;
        }
    }
}

class Replay : public ::testing::Test {
protected:
    // Leaves a closed recording of two samples for each test, face first and lost face second,
    // which fixes the row numbers used below. No video frame is written, so replay has to work
    // from the samples alone.
    void SetUp() override {
        SessionRecorder recorder(dir_.path(), 30.0, cv::Size(64, 64));
        recorder.write_sample(face_sample());
        recorder.write_sample(lost_face_sample());
        recorder.close();
    }
    TempDir dir_;
};

TEST_F(Replay, GivesBackWhatWasWrittenWithNullsAsNaN) {
    // The raw rows are checked before replay, so a wrong null in the file can be told apart from a
    // wrong conversion while reading.
    const std::vector<Json> rows = read_json_lines(dir_ / "feature_samples.jsonl");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0]["values"][4].is_null());
    EXPECT_TRUE(rows[0]["values"][5].is_null());
    EXPECT_TRUE(rows[0]["landmarks"][2][1].is_null());
    EXPECT_TRUE(rows[0]["diagnostics"]["pose"]["head_yaw"].is_null());
    EXPECT_EQ(rows[1]["values"], Json(std::vector<std::nullptr_t>(FEATURE_COUNT, nullptr)));
    EXPECT_TRUE(rows[1]["landmarks"].is_null());

    RecordedSamples replay = replay_samples(dir_.path());
    const std::optional<FeatureSample> face = replay.next();
    ASSERT_TRUE(face);
    const FeatureSample written = face_sample();
    EXPECT_EQ(face->capture_ns, written.capture_ns);
    EXPECT_EQ(face->processed_ns, written.processed_ns);
    expect_same_values(face->values, written.values);
    EXPECT_EQ(face->quality, written.quality);
    EXPECT_EQ(face->flags, written.flags);
    ASSERT_TRUE(face->landmarks);
    ASSERT_EQ(face->landmarks->rows(), 478);
    // Both matrices are flattened in storage order so that the helper's null-to-NaN rule applies
    // to landmarks too. A direct matrix comparison would fail on the NaN coordinate.
    expect_same_values(std::vector<float>(face->landmarks->data(), face->landmarks->data() + face->landmarks->size()),
                       std::vector<float>(written.landmarks->data(), written.landmarks->data() + written.landmarks->size()));
    EXPECT_EQ(face->diagnostics["lighting"], 101.5);
    // Diagnostics stay plain JSON: a NaN in them comes back as null and is not turned into NaN
    // again, unlike feature values and landmarks.
    EXPECT_TRUE(face->diagnostics["pose"]["head_yaw"].is_null());

    const std::optional<FeatureSample> lost = replay.next();
    ASSERT_TRUE(lost);
    EXPECT_TRUE(std::all_of(lost->values.begin(), lost->values.end(), [](float v) { return std::isnan(v); }));
    EXPECT_FALSE(lost->landmarks.has_value());
    EXPECT_EQ(lost->diagnostics, Json::object());
    EXPECT_FALSE(replay.next().has_value());
}

TEST_F(Replay, RefusesAChangedFeatureListBeforeTheFirstSample) {
    Json manifest = testing::read_manifest(dir_.path());
    // Only one name changes and the count stays the same, so comparing lengths would not be enough
    // to notice it.
    manifest["feature_names"][0] = "renamed_channel";
    write_file_atomic(dir_ / "recording.json", dump_indented(manifest));
    try {
        // The error is expected from this call itself, before next() is asked for a sample.
        replay_samples(dir_.path());
        ADD_FAILURE() << "replayed a recording of another feature list";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Recorded feature schema differs from installed pipeline");
    }
}

TEST_F(Replay, NamesWhatIsWrongWithAnUnreadableRecording) {
    std::filesystem::remove(dir_ / "recording.json");
    EXPECT_THROW(replay_samples(dir_.path()), Error);

    // A second recording is needed, as the one from SetUp has just lost its manifest.
    TempDir other;
    {
        SessionRecorder recorder(other.path(), 30.0, cv::Size(64, 64));
        recorder.write_sample(lost_face_sample());
        recorder.close();
    }
    {
        std::ofstream append(other / "feature_samples.jsonl", std::ios::app);
        // Valid JSON with too few values, so the refusal comes from checking the row's content and
        // not from the parser.
        append << "{\"capture_ns\": 5, \"processed_ns\": 6, \"values\": [1, 2]}\n";
    }
    RecordedSamples replay = replay_samples(other.path());
    EXPECT_TRUE(replay.next().has_value());
    try {
        replay.next();
        ADD_FAILURE() << "read a row of two values";
    } catch (const Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("Line 2 of"));
        EXPECT_THAT(error.what(), HasSubstr("189 feature values"));
    }
}

}  // namespace
}  // namespace tavrin
