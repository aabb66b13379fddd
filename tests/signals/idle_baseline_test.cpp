/*
 * Checks how IdleBaseline turns a recording made at rest into one scale per feature and a verdict
 * on whether that scale is usable. The tests build samples with recording(), edit some of them,
 * call fit() and then read the public fields and report(). Since recording() gives all features
 * the same rising ramp, a feature gets a scale unless the test flattens it or marks its values as
 * missing.
 */
#include "signals/idle_baseline.hpp"
#include "contracts/feature_layout.hpp"
#include "signals_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin {
namespace {

using testing::kMs;
using testing::make_sample;

// A function, not a global: FEATURE_NAMES is built during another file's static initialisation.
int feature_count() { return static_cast<int>(FEATURE_NAMES.size()); }

// n samples 33 ms apart; feature j of sample k is (k + 1) * 0.1 unless `edit` changes it.
std::vector<FeatureSample> recording(int n, double quality = 0.9) {
    std::vector<FeatureSample> samples;
    for (int k = 0; k < n; ++k) {
        samples.push_back(make_sample(1000 * kMs + k * 33 * kMs, feature_count(), static_cast<float>((k + 1) * 0.1), quality));
    }
    return samples;
}

TEST(IdleBaseline, FewerThanFifteenSamplesOfTheRightLengthChangeNothing) {
    std::vector<FeatureSample> samples = recording(14);
    // Twenty samples go in, but these six are one feature short, so only 14 count towards the
    // minimum of 15.
    for (int k = 0; k < 6; ++k) {
        samples.push_back(make_sample(5000 * kMs + k * kMs, feature_count() - 1, 1.0F));
    }
    IdleBaseline baseline;
    // fit() returns the baseline itself even when it gives up, so calls can be chained.
    EXPECT_EQ(&baseline.fit(samples), &baseline);
    EXPECT_FALSE(baseline.usable);
    EXPECT_FALSE(baseline.scale.has_value());
    EXPECT_EQ(baseline.report().dump(),
              R"({"samples":0,"seconds":0.0,"median_quality":0.0,"usable":false,"channels_with_scale":0,)"
              R"("note":"resting scale reference only; carries no target or response label"})");
}

TEST(IdleBaseline, ScaleIsTheScaledMedianAbsoluteDeviationOfEachFeature) {
    std::vector<FeatureSample> samples = recording(20);
    for (int k = 0; k < 20; ++k) {
        FeatureSample& sample = samples[static_cast<std::size_t>(k)];
        sample.values[0] = static_cast<float>(k + 1);                           // 1..20: median 10.5, MAD 5
        sample.values[1] = 3.0F;                                                // constant: no scale
        sample.values[2] = std::numeric_limits<float>::quiet_NaN();             // never measured
        sample.values[3] = k % 2 == 0 ? static_cast<float>(k) : std::numeric_limits<float>::infinity();
        // Sorted, the 10th and 11th of the 20 qualities are both 0.3. The mean would be 0.525 and
        // pass the 0.4 limit, so this also tells a median from a mean.
        sample.quality = k < 11 ? 0.3 : 0.8;                                    // median 0.3
        if (k == 0) sample.flags = {"face_lost"};                              // flagged samples count too
    }
    // Counting this sample would raise the total to 21 and stretch the duration from 0.627 s to 8
    // s.
    samples.push_back(make_sample(9000 * kMs, 7, 1.0F));  // another length: ignored

    IdleBaseline baseline;
    baseline.fit(samples);
    EXPECT_EQ(baseline.samples, 20);
    EXPECT_NEAR(baseline.seconds, 19 * 0.033, 1e-12);
    EXPECT_DOUBLE_EQ(baseline.quality, 0.3);
    ASSERT_TRUE(baseline.scale.has_value());
    const std::vector<double>& scale = *baseline.scale;
    EXPECT_NEAR(scale[0], 1.4826 * 5.0, 1e-9);
    EXPECT_TRUE(std::isnan(scale[1]));
    EXPECT_TRUE(std::isnan(scale[2]));
    // Even values 0, 2, ..., 18 only (infinities are missing): median 9, MAD 5.
    EXPECT_NEAR(scale[3], 1.4826 * 5.0, 1e-9);
    // An untouched ramp 0.1 to 2.0 has median 1.05; the middle deviations are 0.45 and 0.55, hence
    // 0.5. The tolerance is wider because 0.1 steps are not exact in float.
    EXPECT_NEAR(scale[4], 1.4826 * 0.5, 1e-6);
    EXPECT_FALSE(baseline.usable);  // median quality below 0.4

    const Json report = baseline.report();
    // The report rounds 19 * 0.033 = 0.627 to two decimals, while the field keeps the full value.
    EXPECT_EQ(report["seconds"], 0.63);
    EXPECT_EQ(report["channels_with_scale"], feature_count() - 2);
}

TEST(IdleBaseline, UsableNeedsMedianQualityAndMoreThanHalfTheChannels) {
    struct Case {
        double quality;
        int flat_features;
        bool usable;
    };
    // 189 features: more than half means at least 95 with a scale.
    for (const Case c : {Case{0.4, 0, true}, Case{0.39, 0, false}, Case{0.9, 94, true}, Case{0.9, 95, false}}) {
        SCOPED_TRACE(c.flat_features);
        // Fifteen is the smallest recording that fit() accepts, so these cases also cover that
        // limit from above.
        std::vector<FeatureSample> samples = recording(15, c.quality);
        for (FeatureSample& sample : samples) {
            std::fill_n(sample.values.begin(), c.flat_features, 1.0F);
        }
        IdleBaseline baseline;
        baseline.fit(samples);
        EXPECT_EQ(baseline.usable, c.usable);
        EXPECT_EQ(baseline.report()["channels_with_scale"], feature_count() - c.flat_features);
    }
}

}  // namespace
}  // namespace tavrin
