/*
 * Checks TrialResponseEncoder, which encodes one response window at a time and either returns a
 * trial or refuses it, counting both outcomes. Its thresholds, optional idle baseline and counters
 * show up in report(). The early tests use synthetic windows; the last one runs the whole chain,
 * adding camera samples to a WindowBuilder, cutting the window at the onset and comparing the
 * encoded trial with a projection computed separately in the test.
 */
#include "core/random.hpp"
#include "contracts/feature_layout.hpp"
#include "signals/temporal_basis.hpp"
#include "signals/trial_response_encoder.hpp"
#include "signals/window_builder.hpp"
#include "signals_fixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin {
namespace {

using testing::feature_index;
using testing::jittered_times;
using testing::kMs;
using testing::kSecond;
using testing::make_window;
using ::testing::IsEmpty;

constexpr float kMissing = std::numeric_limits<float>::quiet_NaN();

ResponseWindow window_with(int before, int after, double quality, bool valid) {
    ResponseWindow window = make_window(jittered_times(before, after, 5));
    window.quality = quality;
    window.valid = valid;
    return window;
}

void set_after_onset(ResponseWindow& window, const std::string& feature, float value) {
    for (std::size_t k = 0; k < window.times.size(); ++k) {
        // Picks rows by their time instead of a fixed offset, so it works for any split of times
        // before and after onset. Onset itself is included.
        if (window.times[k] >= 0.0) window.series(static_cast<Eigen::Index>(k), feature_index(feature)) = value;
    }
}

TEST(TrialResponseEncoder, AcceptedTrialsKeepMissingSignalAndZeroMissingNuisance) {
    ResponseWindow window = window_with(15, 46, 0.9, true);
    // This is the blink group's only member, so the whole group goes missing; the two brightness
    // features do the same to the illumination nuisance.
    set_after_onset(window, "blink_probability_proxy", kMissing);
    set_after_onset(window, "left_eye_brightness", kMissing);
    set_after_onset(window, "right_eye_brightness", kMissing);
    TrialResponseEncoder encoder;
    const std::optional<EncodedTrial> trial = encoder.encode(window);
    ASSERT_TRUE(trial.has_value());
    EXPECT_EQ(trial->signal.size(), 24U);
    EXPECT_TRUE(std::isnan(trial->signal[6]));  // blink_0
    EXPECT_EQ(trial->nuisance.size(), 12U);
    // Missing nuisance values are replaced by 0, whereas the missing blink signal above stays NaN
    // so that later code can tell it from a flat response.
    EXPECT_TRUE(std::all_of(trial->nuisance.begin(), trial->nuisance.end(), [](double v) { return v == 0.0; }));
    // One missing signal group of three values leaves 21 of 24, so quality is 0.9 * 0.875 =
    // 0.7875.
    EXPECT_NEAR(trial->quality, 0.9 * 21.0 / 24.0, 1e-12);
    EXPECT_THAT(trial->flags, IsEmpty());
    EXPECT_EQ(encoder.encoded(), 1);
    EXPECT_EQ(encoder.rejected(), 0);
}

TEST(TrialResponseEncoder, RejectsInvalidLowQualityAndUncoveredWindows) {
    ResponseWindow uncovered = window_with(15, 46, 1.0, true);
    // Together these features leave no signal group with a usable column, while the window itself
    // stays valid with quality 1, so only coverage can cause the refusal.
    for (const char* name : {"iris_size_proxy_left", "iris_size_proxy_right", "left_ear", "right_ear",
                                    "blink_probability_proxy", "fixation_variance", "gaze_velocity", "left_gaze_x",
                                    "right_gaze_x", "left_gaze_y", "right_gaze_y", "left_brow_height",
                                    "right_brow_height", "mouth_opening", "lip_compression",
                                    "flow_left_eye_magnitude", "flow_right_eye_magnitude"}) {
        set_after_onset(uncovered, name, kMissing);
    }
    const std::vector<std::pair<std::string, ResponseWindow>> rejected = {
        {"invalid", window_with(15, 46, 1.0, false)},
        {"quality 0.39", window_with(15, 46, 0.39, true)},
        {"two response samples", window_with(15, 2, 1.0, true)},
        {"no signal group", uncovered},
    };
    TrialResponseEncoder encoder;
    for (const auto& [name, window] : rejected) {
        EXPECT_FALSE(encoder.encode(window).has_value()) << name;
    }
    // The quality limit is inclusive: 0.4 passes where 0.39 was refused. The same encoder is used
    // throughout, so a refusal does not block later windows.
    EXPECT_TRUE(encoder.encode(window_with(15, 46, 0.4, true)).has_value());
    EXPECT_EQ(encoder.rejected(), 4);
    EXPECT_EQ(encoder.encoded(), 1);
}

TEST(TrialResponseEncoder, ReportDescribesTheEncodingAndItsBaseline) {
    TrialResponseEncoder plain;
    plain.encode(window_with(15, 46, 1.0, false));
    // Comparing the dumped text pins the key order and number formatting as well as the values.
    // With no baseline given, the entry is null.
    EXPECT_EQ(plain.report().dump(),
              R"({"version":"trial-response-1","encoded":0,"rejected":1,"baseline":null,"signal_dimension":24,)"
              R"("nuisance_dimension":12,"basis":[{"peak_s":0.3,"width_s":0.22},{"peak_s":0.85,"width_s":0.35},)"
              R"({"peak_s":1.6,"width_s":0.55}],"note":"image-geometry proxies; not calibrated pupil diameter or gaze angle"})");

    IdleBaseline baseline;
    std::vector<FeatureSample> rest;
    Random random(7);
    for (int k = 0; k < 30; ++k) {
        FeatureSample sample = testing::make_sample(k * 33 * kMs, static_cast<int>(FEATURE_NAMES.size()), 0.0F, 0.95);
        // Random values give every feature some spread. Left at the constant 0 they would have no
        // scale, and the baseline would not be usable.
        for (float& value : sample.values) value = static_cast<float>(random.normal());
        rest.push_back(sample);
    }
    baseline.fit(rest);
    const TrialResponseEncoder with_baseline(0.4, baseline);
    EXPECT_EQ(with_baseline.report()["baseline"], baseline.report());
    EXPECT_EQ(with_baseline.report()["baseline"]["usable"], true);
    EXPECT_EQ(TrialResponseEncoder::version, "trial-response-1");
    EXPECT_EQ(TrialResponseEncoder::signal_names().size(), 24U);
    EXPECT_EQ(TrialResponseEncoder::nuisance_names().size(), 12U);
}

// From camera samples to an encoded trial: a pupil response peaking 0.85 s after onset, seen at
// jittered 30 fps frame times, projects onto the shapes evaluated at those frame times.
TEST(TrialResponseEncoder, EncodesAWindowCutFromJitteredCameraSamples) {
    WindowBuilder builder;
    Random random(21);
    const std::int64_t onset_ns = 20 * kSecond;
    const int pupil_left = feature_index("iris_size_proxy_left");
    const int pupil_right = feature_index("iris_size_proxy_right");
    // Samples run from 600 ms before onset to 1600 ms after it, with steps between 29 and 37 ms,
    // so the frame times are irregular but always ascending.
    for (std::int64_t ns = onset_ns - 600 * kMs; ns <= onset_ns + 1600 * kMs;
         ns += 33 * kMs + static_cast<std::int64_t>(random.uniform(-4.0, 4.0) * 1e6)) {
        FeatureSample sample = testing::make_sample(ns, FEATURE_COUNT, 0.0F, 0.9);
        const double t = static_cast<double>(ns - onset_ns) / 1e9;
        // Exactly 0 before onset, so the resting level is the plain 3.0 or 3.1 and the baseline
        // can be checked closely.
        const float response = t < 0.0 ? 0.0F : static_cast<float>(0.4 * std::exp(-0.5 * std::pow((t - 0.85) / 0.3, 2)));
        // The eyes rest at different levels but respond alike. Once each baseline is removed,
        // their mean is the response itself.
        sample.values[static_cast<std::size_t>(pupil_left)] = 3.0F + response;
        sample.values[static_cast<std::size_t>(pupil_right)] = 3.1F + response;
        builder.add(sample);
    }
    const ResponseWindow window = builder.build(onset_ns);
    ASSERT_TRUE(window.valid);
    EXPECT_NEAR(window.baseline[static_cast<std::size_t>(pupil_left)], 3.0F, 1e-6F);

    TrialResponseEncoder encoder;
    const std::optional<EncodedTrial> trial = encoder.encode(window);
    ASSERT_TRUE(trial.has_value());
    // With all signal groups covered, the trial's quality equals the window's.
    EXPECT_NEAR(trial->quality, window.quality, 1e-12);
    // Expected: the shapes at the window's own frame times against the baseline-free response.
    const TemporalBasis basis = temporal_basis(window.times);
    Eigen::VectorXd response(basis.basis->cols());
    for (Eigen::Index k = 0, row = 0; row < static_cast<Eigen::Index>(window.times.size()); ++row) {
        const double t = window.times[static_cast<std::size_t>(row)];
        // `k` advances only on rows from onset onwards, which keeps the response aligned with the
        // basis columns; `row` walks over the earlier times too.
        if (t >= 0.0) response[k++] = 0.4 * std::exp(-0.5 * std::pow((t - 0.85) / 0.3, 2));
    }
    const Eigen::Vector3d expected = *basis.basis * response;
    for (int i = 0; i < 3; ++i) {
        // The samples are stored as float around 3, while the expected values are computed in
        // double, hence the wider tolerance.
        EXPECT_NEAR(trial->signal[static_cast<std::size_t>(i)], expected[i], 1e-5);
    }
    // The second shape peaks at 0.85 s, as the simulated response does, so its coefficient must be
    // clearly positive.
    EXPECT_GT(trial->signal[1], 0.5);
    for (std::size_t k = 3; k < trial->signal.size(); ++k) {
        // The remaining features are 0 throughout, so their coefficients must be exactly 0,
        // neither NaN nor leakage from the pupil columns.
        EXPECT_EQ(trial->signal[k], 0.0) << TrialResponseEncoder::signal_names()[k];
    }
}

}  // namespace
}  // namespace tavrin
