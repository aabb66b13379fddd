/*
 * Feeds made-up samples around one onset to the window builder and compares the window it cuts
 * with values worked out by hand. Many tests take the same path: window_run lays samples on a
 * regular grid, a callback alters or drops some, filled adds them in time order, and build cuts
 * the window around kOnset. A window's summary is one flat vector of four blocks, mean, std, peak
 * and slope, so feature f of block b sits at b * feature_count + f. Samples must come in rising
 * time and with the builder's feature count, or add refuses them.
 */
#include "core/error.hpp"
#include "signals/window_builder.hpp"
#include "signals/window_summary.hpp"
#include "signals_fixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using testing::kMs;
using testing::kSecond;
using testing::make_sample;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// At 10 s the grid of window_run covers 9.5 s to 11.5 s, so no capture time is zero or negative.
constexpr std::int64_t kOnset = 10 * kSecond;
constexpr float kNanSample = std::numeric_limits<float>::quiet_NaN();

// The other settings keep their defaults, so the limits these tests probe, such as the quality
// bound of 0.45, are the default ones and a changed default shows up here. The count has to match
// the one given to window_run, or add throws.
WindowBuilderSettings small_layout(int feature_count = 3) {
    WindowBuilderSettings settings;
    settings.feature_count = feature_count;
    return settings;
}

// Samples every step_ms from the window start (onset - 500 ms) to its end (onset + 1500 ms);
// `edit` may change each sample (time offset in ms from onset) or drop it by returning false.
std::vector<FeatureSample> window_run(std::int64_t step_ms,
                                      const std::function<bool(std::int64_t offset_ms, FeatureSample&)>& edit = {},
                                      int feature_count = 3) {
    std::vector<FeatureSample> samples;
    // Both ends are meant to be included, but the last sample reaches 1500 only if the step
    // divides 2000: 20 ms gives 101 samples, 50 ms gives 41 and 200 ms gives 11, while 33 ms gives
    // 61 and stops at 1480.
    for (std::int64_t offset_ms = -500; offset_ms <= 1500; offset_ms += step_ms) {
        FeatureSample sample = make_sample(kOnset + offset_ms * kMs, feature_count, 1.0F);
        // An empty std::function tests as false, so the default argument keeps each sample as
        // made. Calling it without this test would throw std::bad_function_call.
        if (!edit || edit(offset_ms, sample)) {
            samples.push_back(std::move(sample));
        }
    }
    return samples;
}

// The builder holds its lock, so it stays where it was made.
std::unique_ptr<WindowBuilder> filled(const std::vector<FeatureSample>& samples,
                                      WindowBuilderSettings settings = small_layout()) {
    // A builder with a lock can be neither copied nor moved, so the pointer is what gets handed to
    // the caller. The result of add is not checked here: a refused sample would just be missing
    // from the window.
    auto builder = std::make_unique<WindowBuilder>(settings);
    for (const FeatureSample& sample : samples) {
        builder->add(sample);
    }
    return builder;
}

// Another exception type is not caught and fails the test through the framework. The whole message
// is compared, so rewording it in the builder breaks the callers of this helper.
void expect_invalid_argument(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& error) {
        EXPECT_EQ(error.what(), message);
    }
}

TEST(WindowBuilderAdd, RefusesASampleThatDoesNotComeLaterAndMarksThePreviousOnce) {
    WindowBuilder builder(small_layout());
    EXPECT_TRUE(builder.add(make_sample(kSecond, 3)));
    // An equal capture time is refused just like an earlier one: times must rise strictly. Each
    // refusal adds one to the counter, while the buffered sample gets the flag on the first
    // refusal and no second copy of it on the next.
    EXPECT_FALSE(builder.add(make_sample(kSecond, 3)));
    EXPECT_EQ(builder.discontinuities(), 1);
    EXPECT_FALSE(builder.add(make_sample(kSecond / 2, 3)));
    EXPECT_EQ(builder.discontinuities(), 2);
    const std::vector<FeatureSample> buffered = builder.samples();
    ASSERT_EQ(buffered.size(), 1U);
    EXPECT_THAT(buffered[0].flags, ElementsAre("timestamp_discontinuity"));
}

TEST(WindowBuilderAdd, RefusesAWrongFeatureLengthWithoutChangingTheBuffer) {
    WindowBuilder builder(small_layout());
    builder.add(make_sample(kSecond, 3));
    // The time of 2 s is acceptable, so the length of 4 instead of 3 is the one reason to refuse.
    // A wrong length throws, unlike a wrong time, which returns false and is counted as a
    // discontinuity.
    expect_invalid_argument([&] { builder.add(make_sample(2 * kSecond, 4)); },
                            "Feature schema does not match this window builder");
    EXPECT_EQ(builder.size(), 1U);
    EXPECT_EQ(builder.discontinuities(), 0);
}

TEST(WindowBuilderAdd, KeepsOnlyMaxSecondsBehindTheNewestSample) {
    WindowBuilderSettings settings = small_layout();
    settings.max_seconds = 1.0;
    WindowBuilder builder(settings);
    // The newest sample is at 3000 ms and the limit is 1 s, so 2000, 2100, ..., 3000 remain: 11
    // samples. Dropping the one exactly at the limit would leave 10.
    for (std::int64_t ms = 0; ms <= 3000; ms += 100) {
        builder.add(make_sample(ms * kMs, 3));
    }
    const std::vector<FeatureSample> buffered = builder.samples();
    ASSERT_EQ(buffered.size(), 11U);
    EXPECT_EQ(buffered.front().capture_ns, 2 * kSecond);  // exactly max_seconds old: kept
}

TEST(WindowBuilderBuild, UsesTheSamplesOwnCaptureTimes) {
    // Irregular frame times: the window must report them, not a nominal frame-rate timeline.
    std::vector<std::int64_t> offsets_ns;
    // The update uses k before it is raised, so the steps repeat as 26, 33 and 40 ms. The loop
    // stops at 1490 ms to leave room for the small shift added below, which keeps the last sample
    // inside the 1500 ms bound.
    for (std::int64_t ns = -500 * kMs, k = 0; ns <= 1490 * kMs; ns += 33 * kMs + (k % 3) * 7 * kMs - 7 * kMs, ++k) {
        // The extra 1234 ns per sample puts the times off the millisecond grid, so a builder that
        // rounded to milliseconds would fail the exact comparison below.
        offsets_ns.push_back(ns + k * 1'234);
    }
    WindowBuilder builder(small_layout());
    for (const std::int64_t offset : offsets_ns) {
        builder.add(make_sample(kOnset + offset, 3, 1.0F));
    }
    const ResponseWindow window = builder.build(kOnset);
    ASSERT_EQ(window.times.size(), offsets_ns.size());
    for (std::size_t k = 0; k < offsets_ns.size(); ++k) {
        // Exact equality holds because the test does the same single division of a whole
        // nanosecond offset by 1e9. Going through seconds first and then subtracting the onset
        // could differ in the last bits.
        EXPECT_EQ(window.times[k], static_cast<double>(offsets_ns[k]) / 1e9);
    }
    EXPECT_EQ(window.onset_ns, kOnset);
    EXPECT_EQ(window.series.rows(), static_cast<Eigen::Index>(offsets_ns.size()));
}

TEST(WindowBuilderBuild, FullCoverageGivesAValidWindowWhoseQualityIsTheCoveredSpan) {
    // The builder is a temporary that dies at the end of this statement, so the window has to own
    // its data.
    const ResponseWindow window = filled(window_run(33))->build(kOnset);
    EXPECT_TRUE(window.valid);
    EXPECT_THAT(window.flags, IsEmpty());
    // The last of the 33 ms samples lies at 1480 ms, so 1.98 s of the 2 s window are covered and
    // the quality is 0.99. Missing the last 20 ms is not enough to flag the window as incomplete.
    EXPECT_NEAR(window.quality, (1.480 + 0.5) / 2.0, 1e-12);
}

// One row of the table below: how to spoil the regular run, its sample spacing, and the exact
// result. The flags are compared as an ordered list, and the expected lists are in alphabetical
// order.
struct FlagCase {
    std::string name;
    std::function<bool(std::int64_t, FeatureSample&)> edit;
    std::int64_t step_ms;
    std::vector<std::string> flags;
    bool valid;
};

TEST(WindowBuilderBuild, FlagsAndValidity) {
    // The hole, the low quality and the lost face each leave 200 ms and 500 ms as the nearest good
    // samples, so all three give a tracking gap. Only the hole removes rows and gives a frame gap
    // as well. Low quality adds no flag of its own, whereas a sample's own flag is carried into
    // the window. In the last case the 200 ms spacing leaves -500, -300 and -100 before the onset:
    // too few, yet no gap is flagged.
    const std::vector<FlagCase> cases = {
        {"complete", {}, 20, {}, true},
        {"starts 300 ms late", [](std::int64_t ms, FeatureSample&) { return ms >= -200; }, 20,
         {"incomplete_window", "insufficient_valid_samples", "tracking_gap"}, false},
        {"ends 300 ms early", [](std::int64_t ms, FeatureSample&) { return ms <= 1200; }, 20,
         {"incomplete_window", "insufficient_valid_samples", "tracking_gap"}, false},
        {"300 ms hole", [](std::int64_t ms, FeatureSample&) { return ms <= 200 || ms >= 500; }, 20,
         {"frame_gap", "insufficient_valid_samples", "tracking_gap"}, false},
        {"300 ms of low quality",
         [](std::int64_t ms, FeatureSample& sample) {
             if (ms > 200 && ms < 500) sample.quality = 0.3;
             return true;
         },
         20, {"insufficient_valid_samples", "tracking_gap"}, false},
        {"300 ms without a face",
         [](std::int64_t ms, FeatureSample& sample) {
             if (ms > 200 && ms < 500) sample.flags = {"face_lost"};
             return true;
         },
         20, {"face_lost", "insufficient_valid_samples", "tracking_gap"}, false},
        {"soft sample flag passes through", [](std::int64_t ms, FeatureSample& sample) {
             if (ms == 100) sample.flags = {"low_light"};
             return true;
         },
         20, {"low_light"}, true},
        {"three samples before onset", {}, 200, {"insufficient_valid_samples"}, false},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ResponseWindow window = filled(window_run(c.step_ms, c.edit))->build(kOnset);
        EXPECT_EQ(window.flags, c.flags);
        EXPECT_EQ(window.valid, c.valid);
    }
}

TEST(WindowBuilderBuild, ARefusedDuplicateInvalidatesEveryWindowHoldingTheMarkedSample) {
    WindowBuilder builder(small_layout());
    for (const FeatureSample& sample : window_run(20)) {
        builder.add(sample);
        // The duplicate has to be offered right after its original, because the builder marks the
        // newest sample it holds. A few steps later the mark would land on another row.
        if (sample.capture_ns == kOnset + 300 * kMs) {
            EXPECT_FALSE(builder.add(sample));
        }
    }
    const ResponseWindow window = builder.build(kOnset);
    EXPECT_FALSE(window.valid);
    // One marked row among 101 is enough to make the window invalid. The neighbours at 280 and 320
    // ms are close enough that no tracking gap is added.
    EXPECT_EQ(window.flags, (std::vector<std::string>{"insufficient_valid_samples", "timestamp_discontinuity"}));
    // The marked sample is unusable: its row stays, as missing values.
    const auto row = static_cast<Eigen::Index>((300 + 500) / 20);
    EXPECT_EQ(window.times[static_cast<std::size_t>(row)], 0.3);
    EXPECT_TRUE(window.series.row(row).array().isNaN().all());
}

TEST(WindowBuilderBuild, UnusableSamplesStayAsRowsOfMissingValues) {
    struct Case {
        double quality;
        std::vector<std::string> flags;
        bool usable;
    };
    // A quality of exactly 0.45 is still usable and 0.449 is not. NaN must count as unusable too,
    // although it fails each ordered comparison: a test written as quality < 0.45 would let it
    // through.
    const std::vector<Case> cases = {
        {0.45, {}, true}, {0.449, {}, false}, {1.0, {"face_lost"}, false}, {1.0, {"multiple_faces"}, false},
        {1.0, {"camera_disconnected"}, false}, {std::numeric_limits<double>::quiet_NaN(), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        const ResponseWindow window = filled(window_run(20, [&](std::int64_t ms, FeatureSample& sample) {
                                                 if (ms == 600) {
                                                     sample.quality = c.quality;
                                                     sample.flags = c.flags;
                                                 }
                                                 return true;
                                             }))->build(kOnset);
        ASSERT_EQ(window.times.size(), 101U);
        const auto row = window.series.row(55);  // 600 ms after onset
        // The two checks together rule out a row that is partly missing: an unusable sample loses
        // all its features, and a usable one keeps all of them.
        EXPECT_EQ(row.array().isNaN().all(), !c.usable);
        EXPECT_EQ(row.array().isFinite().all(), c.usable);
    }
}

TEST(WindowBuilderBuild, ASampleAtTheOnsetBelongsToTheResponseSide) {
    const ResponseWindow window = filled(window_run(20, [](std::int64_t ms, FeatureSample& sample) {
                                             sample.values.assign(3, ms == 0 ? 100.0F : 0.0F);
                                             return true;
                                         }))->build(kOnset);
    // Index 25 is the onset, as (0 + 500) / 20 = 25. The 100 there must stay out of the baseline
    // and show up as the response peak, so a builder that split the window after the onset instead
    // of before it would fail.
    EXPECT_EQ(window.times[25], 0.0);
    EXPECT_THAT(window.baseline, ElementsAre(0.0F, 0.0F, 0.0F));
    EXPECT_EQ(window.series(25, 0), 100.0F);
    EXPECT_EQ(window.vector[2 * 3 + 0], 100.0F);  // peak of feature 0
}

TEST(WindowBuilderBuild, SubtractsThePreOnsetBaselineAndSummarisesTheResponse) {
    // Feature 0: 2 before onset, 2 + 3 t after; feature 1: 5 before onset, missing after.
    const ResponseWindow window = filled(window_run(50,
                                                    [](std::int64_t ms, FeatureSample& sample) {
                                                        const double t = ms / 1000.0;
                                                        sample.values = {ms < 0 ? 2.0F : static_cast<float>(2.0 + 3.0 * t),
                                                                         ms < 0 ? 5.0F : kNanSample};
                                                        return true;
                                                    },
                                                    2),
                                         small_layout(2))
                                      ->build(kOnset);
    // Of the 41 rows, the 10 from -500 to -50 ms form the baseline. Feature 1 is missing from the
    // onset on, but its baseline still comes out as 5 because that side is complete.
    EXPECT_THAT(window.baseline, ElementsAre(2.0F, 5.0F));
    EXPECT_EQ(window.series(0, 1), 0.0F);
    EXPECT_NEAR(window.series(40, 0), 4.5F, 1e-5F);  // 1.5 s after onset

    // 31 after-onset times 0, 0.05, ..., 1.5: mean 0.75, population std of t = sqrt(80/3) * 0.05.
    const double t_std = std::sqrt((31.0 * 31.0 - 1.0) / 12.0) * 0.05;
    ASSERT_EQ(window.vector.size(), 8U);
    EXPECT_NEAR(window.vector[0], 2.25, 1e-5);         // mean, feature 0
    EXPECT_TRUE(std::isnan(window.vector[1]));         // mean, feature 1
    // (31 * 31 - 1) / 12 is 80, and sqrt(80) * 0.05 is about 0.447; the slope of 3 scales this to
    // about 1.342.
    EXPECT_NEAR(window.vector[2], 3.0 * t_std, 1e-5);  // std
    // With no finite response value the std and the slope are 0, while the mean and the peak are
    // NaN. This is why a wholly missing feature still adds two finite values to the coverage.
    EXPECT_EQ(window.vector[3], 0.0F);
    EXPECT_NEAR(window.vector[4], 4.5, 1e-5);          // peak
    EXPECT_TRUE(std::isnan(window.vector[5]));
    EXPECT_NEAR(window.vector[6], 3.0, 1e-4);          // slope
    EXPECT_EQ(window.vector[7], 0.0F);
    EXPECT_TRUE(window.valid);  // 6 of 8 summary values finite
    EXPECT_THAT(window.flags, IsEmpty());
}

TEST(WindowBuilderBuild, AllFeaturesMissingAfterOnsetFailsOnlyTheCoverageTest) {
    const ResponseWindow window = filled(window_run(20,
                                                    [](std::int64_t ms, FeatureSample& sample) {
                                                        sample.values = {ms < 0 ? 1.0F : kNanSample};
                                                        return true;
                                                    },
                                                    1),
                                         small_layout(1))
                                      ->build(kOnset);
    EXPECT_TRUE(std::isnan(window.vector[0]));
    EXPECT_EQ(window.vector[1], 0.0F);
    EXPECT_TRUE(std::isnan(window.vector[2]));
    EXPECT_EQ(window.vector[3], 0.0F);
    // Two of the four summary values are finite, a share of 0.5, and that is too low. The test
    // above passes with 6 of 8, so the limit lies between 0.5 and 0.75.
    EXPECT_FALSE(window.valid);
    EXPECT_THAT(window.flags, ElementsAre("insufficient_feature_coverage"));
}

TEST(WindowBuilderBuild, NoSampleInRange) {
    const auto builder = filled(window_run(20));
    // This window spans 69.5 s to 71.5 s, long after the last sample at 11.5 s. The result keeps
    // its usual widths, 3 columns and 4 * 3 summary values, so readers need no special case for
    // its shape.
    const ResponseWindow window = builder->build(kOnset + 60 * kSecond);
    EXPECT_EQ(window.onset_ns, kOnset + 60 * kSecond);
    EXPECT_THAT(window.times, IsEmpty());
    EXPECT_EQ(window.series.rows(), 0);
    EXPECT_EQ(window.series.cols(), 3);
    // The sizes are asserted first because std::all_of is true for an empty range, which would let
    // an empty vector pass the checks below.
    ASSERT_EQ(window.baseline.size(), 3U);
    ASSERT_EQ(window.vector.size(), 12U);
    EXPECT_TRUE(std::all_of(window.baseline.begin(), window.baseline.end(), [](float v) { return std::isnan(v); }));
    // Here std and slope are NaN too, unlike a window that has rows but no finite values, where
    // they are 0.
    EXPECT_TRUE(std::all_of(window.vector.begin(), window.vector.end(), [](float v) { return std::isnan(v); }));
    EXPECT_EQ(window.quality, 0.0);
    EXPECT_FALSE(window.valid);
    EXPECT_THAT(window.flags, ElementsAre("no_samples"));
}

TEST(WindowBuilderBuild, IncludesSamplesOnBothBoundsAndLeavesTheBufferAlone) {
    const auto builder = filled(window_run(20));
    const ResponseWindow window = builder->build(kOnset, 200.0, 300.0);
    // Both bounds belong to the window: -200 to 300 ms in steps of 20 gives 26 rows. Without one
    // of them there would be 25.
    EXPECT_EQ(window.times.front(), -0.2);
    EXPECT_EQ(window.times.back(), 0.3);
    EXPECT_EQ(window.times.size(), 26U);
    EXPECT_EQ(builder->size(), 101U);
    builder->clear();
    EXPECT_EQ(builder->size(), 0U);
}

TEST(WindowBuilderBuild, RefusesDurationsThatAreNotPositive) {
    const auto builder = filled(window_run(20));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is neither positive nor negative, so a test for <= 0 would miss it, and infinity is
    // positive but still refused. All five pairs must give the same message.
    for (const auto& [baseline_ms, response_ms] : std::vector<std::pair<double, double>>{
             {0.0, 1500.0}, {500.0, 0.0}, {-1.0, 1500.0}, {nan, 1500.0}, {500.0, std::numeric_limits<double>::infinity()}}) {
        expect_invalid_argument([&] { builder->build(kOnset, baseline_ms, response_ms); },
                                "Both window durations must be positive");
    }
}

TEST(WindowBuilderBuild, DefaultLayoutHasFourBlocksOfEveryChannel) {
    WindowBuilder builder;
    for (std::int64_t ms = -500; ms <= 1500; ms += 33) {
        FeatureSample sample = make_sample(kOnset + ms * kMs, FEATURE_COUNT, 0.0F);
        // Channel 7 steps from 0 to -2 at the onset, so its response is constant: mean -2 and std
        // 0. The negative value shows that the peak is a magnitude, since it comes out as +2.
        sample.values[7] = ms < 0 ? 0.0F : -2.0F;
        builder.add(sample);
    }
    const ResponseWindow window = builder.build(kOnset);
    ASSERT_EQ(window.vector.size(), 4U * FEATURE_COUNT);
    EXPECT_EQ(window.vector[7], -2.0F);                    // mean
    EXPECT_EQ(window.vector[FEATURE_COUNT + 7], 0.0F);     // std
    EXPECT_EQ(window.vector[2 * FEATURE_COUNT + 7], 2.0F); // peak of the absolute value
    EXPECT_EQ(SUMMARY_BLOCKS[2], "peak");
}

TEST(SummaryVector, HandComputedStatistics) {
    MatrixXfR rows(3, 2);
    rows << 1.0F, 2.0F, 3.0F, kNanSample, -5.0F, 4.0F;
    const std::vector<double> times = {0.0, 0.1, 0.2};
    const std::vector<float> summary = summary_vector(rows, times, 2);
    const double mean0 = -1.0 / 3.0;
    const double std0 = std::sqrt((std::pow(1 - mean0, 2) + std::pow(3 - mean0, 2) + std::pow(-5 - mean0, 2)) / 3.0);
    // Slope: centred times (-0.1, 0, 0.1) over their squares 0.02 (all rows, also the missing one).
    const std::vector<double> expected = {mean0, 3.0, std0, 1.0, 5.0, 4.0, -0.6 / 0.02, 0.2 / 0.02};
    ASSERT_EQ(summary.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(summary[k], expected[k], 1e-5) << k;
    }
    // Without rows there is nothing to summarise and each value is NaN, the std and the slope
    // included.
    const std::vector<float> none = summary_vector(MatrixXfR(0, 2), {}, 2);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float v) { return std::isnan(v); }));
}

}  // namespace
}  // namespace tavrin
