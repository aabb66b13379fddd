/*
 * Turns synthetic channel traces into kernel features with two transformers, one giving three
 * pools per kernel and the other four, and checks the results against plain loops. Those loops
 * rebuild each response from the fitted centre, scale and kernel bank, so a transformer has to be
 * fitted before they can run. Other tests pin the kernel schedule, repeatable refits, bias
 * quantiles, error texts and exact round trips through serialisation. Rows are time-major: channel
 * c at step t sits in column t * channels + c, and the column arithmetic depends on it.
 */
#include "core/random.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/median_imputer.hpp"
#include "ml/pipeline.hpp"
#include "ml/standard_scaler.hpp"
#include "models/model_step_registry.hpp"
#include "models/multiscale_temporal_features.hpp"
#include "models/temporal_features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tavrin {
namespace {

// Rows of smooth random channel traces in the time-major layout.
ml::Matrix temporal_rows(Eigen::Index rows, Eigen::Index channels, std::uint64_t seed, int steps = TEMPORAL_STEPS) {
    Random rng(seed);
    ml::Matrix x(rows, steps * channels);
    for (Eigen::Index r = 0; r < rows; ++r) {
        for (Eigen::Index c = 0; c < channels; ++c) {
            // The offset sets channel levels 3 apart, so swapped channels or a skipped centring
            // change the numbers clearly. Draws happen in a fixed order, which makes a seed
            // reproduce its matrix.
            const double phase = rng.uniform(0.0, 6.28), amplitude = rng.uniform(0.5, 2.0), offset = 3.0 * static_cast<double>(c);
            for (int t = 0; t < steps; ++t) x(r, t * channels + c) = offset + amplitude * std::sin(phase + 0.3 * t) + 0.2 * rng.normal();
        }
    }
    return x;
}

// Compares the complete message, not just the exception type. An exception unrelated to
// InvalidArgument escapes and fails the calling test, while a call that throws nothing is recorded
// as a failure.
template <typename Call>
void expect_error_message(Call call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& error) {
        EXPECT_EQ(error.what(), message);
    }
}

// Straightforward loops over one row, written from the definition, to check the vectorised code.
std::vector<double> channel_average(const ml::Matrix& x, Eigen::Index row, const TemporalFeatures& f, const std::vector<int>& group) {
    std::vector<double> series(static_cast<std::size_t>(f.steps()), 0.0);
    for (int t = 0; t < f.steps(); ++t) {
        for (const int c : group) {
            // Channels are normalised before they are averaged, so one with a large spread does
            // not dominate its group. With centre 3, scale 2 and two channels, a reading of 5 adds
            // (5 - 3) / 2 / 2 = 0.5.
            series[static_cast<std::size_t>(t)] += (x(row, t * f.channels() + c) - f.center()[c]) / f.scale()[c] / static_cast<double>(group.size());
        }
    }
    return series;
}

TEST(TemporalFeatures, OutputWidthsAndAgreementWithTheDefinition) {
    const ml::Matrix x = temporal_rows(12, 189, 1);
    TemporalFeatures base;
    base.fit(x);
    MultiScaleTemporalFeatures multi;
    multi.fit(x);
    EXPECT_EQ(base.n_features_in(), 32 * 189);
    EXPECT_EQ(base.channels(), 189);
    // Fresh rows: a training row can sit exactly on a kernel's quantile bias, where rounding decides the sign.
    const ml::Matrix fresh = temporal_rows(8, 189, 99);
    const ml::Matrix base_out = base.transform(fresh);
    const ml::Matrix multi_out = multi.transform(fresh);
    ASSERT_EQ(base_out.cols(), 96);
    ASSERT_EQ(multi_out.cols(), 384);

    for (const Eigen::Index row : {0, 7}) {
        for (std::size_t k = 0; k < base.bank().size(); ++k) {
            const auto& kernel = base.bank()[k];
            const auto series = channel_average(fresh, row, base, kernel.channels);
            // Five taps span 4 * dilation steps, so dilation 4 leaves 32 - 16 = 16 positions where
            // the kernel fits without padding.
            const int width = 32 - 4 * kernel.dilation;
            double maximum = -INFINITY, positive = 0.0, sum = 0.0;
            for (int j = 0; j < width; ++j) {
                double value = kernel.bias;
                for (int i = 0; i < 5; ++i) value += kernel.weights[static_cast<std::size_t>(i)] * series[static_cast<std::size_t>(j + i * kernel.dilation)];
                maximum = std::max(maximum, value);
                positive += value > 0.0;
                sum += value;
            }
            const auto col = static_cast<Eigen::Index>(3 * k);
            EXPECT_NEAR(base_out(row, col), maximum, 1e-9);
            EXPECT_NEAR(base_out(row, col + 1), positive / width, 1e-12);
            EXPECT_NEAR(base_out(row, col + 2), sum / width, 1e-9);
        }
        for (std::size_t k = 0; k < multi.multiscale_bank().size(); ++k) {
            const auto& kernel = multi.multiscale_bank()[k];
            auto series = channel_average(fresh, row, multi, kernel.channels);
            if (kernel.difference) {
                // Differences in place: going upwards, series[t + 1] still holds its original
                // value when it is read. The last entry has no successor and is dropped, so 32
                // steps become 31.
                for (std::size_t t = 0; t + 1 < series.size(); ++t) series[t] = series[t + 1] - series[t];
                series.pop_back();
            }
            const int length = static_cast<int>(kernel.weights.size());
            const int width = static_cast<int>(series.size()) - kernel.dilation * (length - 1);
            double count = 0.0, positive_sum = 0.0, position_sum = 0.0;
            int run = 0, longest = 0;
            for (int j = 0; j < width; ++j) {
                // The bias is subtracted here but added for the base kernels above. A positive
                // value therefore means that the weighted sum exceeds the bias.
                double value = -kernel.bias;
                for (int i = 0; i < length; ++i) value += kernel.weights[static_cast<std::size_t>(i)] * series[static_cast<std::size_t>(j + i * kernel.dilation)];
                run = value > 0.0 ? run + 1 : 0;
                longest = std::max(longest, run);
                if (value > 0.0) {
                    count += 1.0;
                    positive_sum += value;
                    position_sum += static_cast<double>(j) / std::max(1, width - 1);
                }
            }
            const auto col = static_cast<Eigen::Index>(4 * k);
            EXPECT_NEAR(multi_out(row, col), count / width, 1e-12) << "kernel " << k;
            // With no positive position the sums are 0, and dividing by 1 instead of 0 makes this
            // pool and the next one 0 rather than NaN.
            EXPECT_NEAR(multi_out(row, col + 1), positive_sum / std::max(1.0, count), 1e-9);
            EXPECT_NEAR(multi_out(row, col + 2), position_sum / std::max(1.0, count), 1e-12);
            EXPECT_NEAR(multi_out(row, col + 3), static_cast<double>(longest) / width, 1e-12);
        }
    }
}

constexpr int kDilations[3] = {1, 2, 4};
constexpr std::size_t kLengths[3] = {3, 5, 7};

TEST(TemporalFeatures, KernelScheduleFollowsTheIndex) {
    const ml::Matrix x = temporal_rows(10, 2, 2);  // fewer channels than most group sizes
    TemporalFeatures base(TEMPORAL_STEPS, 6);
    base.fit(x);
    for (std::size_t k = 0; k < base.bank().size(); ++k) {
        const auto& kernel = base.bank()[k];
        EXPECT_EQ(kernel.dilation, kDilations[k % 3]);
        EXPECT_EQ(kernel.channels.size(), 2u);  // min(3, C)
        EXPECT_GE(kernel.bias, -0.7);
        EXPECT_LT(kernel.bias, 0.7);
        // Zero-sum weights ignore a constant level in the series, and the unit norm keeps kernels
        // comparable in scale. The map only views the weights, so the bank must stay unchanged
        // while it is used.
        const Eigen::Map<const Eigen::VectorXd> w(kernel.weights.data(), 5);
        EXPECT_NEAR(w.sum(), 0.0, 1e-12);
        EXPECT_NEAR(w.norm(), 1.0, 1e-12);
    }
    MultiScaleTemporalFeatures multi(TEMPORAL_STEPS, 12);
    multi.fit(x);
    for (std::size_t i = 0; i < multi.multiscale_bank().size(); ++i) {
        const auto& kernel = multi.multiscale_bank()[i];
        // The index alone decides the shape. Kernel 7 has length kLengths[1] = 5 and dilation
        // kDilations[(7 / 3) % 3] = 4; it asks for 1 + 7 % 5 = 3 channels, cut to the 2 available,
        // and differences its series because 7 is odd.
        EXPECT_EQ(kernel.weights.size(), kLengths[i % 3]);
        EXPECT_EQ(kernel.dilation, kDilations[(i / 3) % 3]);
        EXPECT_EQ(kernel.channels.size(), std::min<std::size_t>(1 + i % 5, 2));
        EXPECT_EQ(kernel.difference, i % 2 == 1);
    }
}

TEST(TemporalFeatures, RefitsAreIdenticalAndSeedsDiffer) {
    const ml::Matrix x = temporal_rows(20, 5, 3);
    // Outputs are compared without a tolerance, so fitting has to be deterministic for a given
    // seed, the third constructor argument. Fitting the same object again must also start afresh
    // from that seed instead of continuing an earlier random stream.
    MultiScaleTemporalFeatures first, second, other(TEMPORAL_STEPS, 96, 7);
    first.fit(x);
    second.fit(x);
    other.fit(x);
    EXPECT_TRUE(first.transform(x) == second.transform(x));
    EXPECT_EQ(first.multiscale_bank()[5].weights, second.multiscale_bank()[5].weights);
    // Bank entry 5 has length 7 under either seed, so the inequality must come from the drawn
    // values and not from differing sizes.
    EXPECT_NE(first.multiscale_bank()[5].weights, other.multiscale_bank()[5].weights);
    TemporalFeatures base_a, base_b(TEMPORAL_STEPS, 32, 43);
    base_a.fit(x);
    const ml::Matrix before = base_a.transform(x);
    base_a.fit(x);
    EXPECT_TRUE(base_a.transform(x) == before);
    base_b.fit(x);
    EXPECT_FALSE(base_b.transform(x) == before);
}

TEST(TemporalFeatures, ConstantChannelNormalisesToZero) {
    ml::Matrix x = temporal_rows(8, 3, 4);
    // Channel 1 becomes flat over all rows and steps, so its deviation is 0. The scale expected
    // below is a floor that keeps the division finite: (2.5 - 2.5) / 1e-05 is 0.
    for (int t = 0; t < TEMPORAL_STEPS; ++t) x.col(t * 3 + 1).setConstant(2.5);
    TemporalFeatures features(TEMPORAL_STEPS, 4);
    features.fit(x);
    EXPECT_EQ(features.scale()[1], 1e-05);
    EXPECT_EQ(features.center()[1], 2.5);
    // Median and population deviation over all rows and steps of a channel.
    std::vector<double> pooled;
    for (int t = 0; t < TEMPORAL_STEPS; ++t) {
        for (Eigen::Index r = 0; r < 8; ++r) pooled.push_back(x(r, t * 3 + 2));
    }
    std::sort(pooled.begin(), pooled.end());
    // 8 rows of 32 steps pool 256 values; the two middle ones sit at sorted indices 127 and 128,
    // and the median is their mean.
    EXPECT_DOUBLE_EQ(features.center()[2], (pooled[127] + pooled[128]) / 2.0);
}

TEST(MultiScaleTemporalFeatures, QuantileBiasesSetTheTrainingFractionPositive) {
    const ml::Matrix x = temporal_rows(60, 6, 5);
    MultiScaleTemporalFeatures features;
    features.fit(x);
    const ml::Matrix out = features.transform(x);
    const double quantiles[4] = {0.2, 0.4, 0.6, 0.8};
    for (int i = 0; i < 96; ++i) {
        // The mean of column 4 * i over the fitted rows is the share of all training responses
        // above the bias. A bias at quantile q leaves 1 - q above it: kernel 5 uses quantiles[(5 /
        // 2) % 4] = 0.6 and should average 0.4. Fresh rows would not have to meet this fraction.
        EXPECT_NEAR(out.col(4 * i).mean(), 1.0 - quantiles[(i / 2) % 4], 0.02) << "kernel " << i;
    }
}

TEST(MultiScaleTemporalFeatures, AllPoolsAreZeroWhenNothingIsPositive) {
    const ml::Matrix x = temporal_rows(30, 4, 6);
    MultiScaleTemporalFeatures features;
    features.fit(x);
    // A row at every channel's centre normalises to 0, so each kernel outputs −bias everywhere.
    ml::Matrix centre(1, x.cols());
    for (int t = 0; t < TEMPORAL_STEPS; ++t) centre.block(0, t * 4, 1, 4) = features.center().transpose();
    const ml::Matrix out = features.transform(centre);
    int silent = 0;
    for (std::size_t k = 0; k < features.multiscale_bank().size(); ++k) {
        const double bias = features.multiscale_bank()[k].bias;
        const Eigen::RowVectorXd pools = out.block(0, static_cast<Eigen::Index>(4 * k), 1, 4);
        if (bias > 0.0) {
            EXPECT_TRUE(pools.isZero()) << k;
            ++silent;
        } else if (bias < 0.0) {
            // A constant response of -bias is positive at every position: the share is 1, the mean
            // is -bias, the longest run fills the width, and positions spread evenly from 0 to 1
            // average 0.5.
            EXPECT_DOUBLE_EQ(pools[0], 1.0);
            EXPECT_NEAR(pools[1], -bias, 1e-12);
            EXPECT_NEAR(pools[2], 0.5, 1e-12);
            EXPECT_DOUBLE_EQ(pools[3], 1.0);
        }
    }
    // Without a single positive bias the zero-pool branch would never run, and the test would pass
    // without checking it.
    EXPECT_GT(silent, 0);
}

TEST(TemporalFeatures, MessagesAndUseBeforeFit) {
    TemporalFeatures base;
    MultiScaleTemporalFeatures multi;
    EXPECT_THROW(base.transform(ml::Matrix::Zero(1, 64)), ml::NotFittedError);
    EXPECT_THROW(multi.transform(ml::Matrix::Zero(1, 64)), ml::NotFittedError);
    const std::string dimension = "Temporal input dimension must be a multiple of the resampled step count.";
    expect_error_message([&] { base.fit(ml::Matrix::Zero(3, 65)); }, dimension);
    expect_error_message([&] { multi.fit(ml::Matrix::Zero(3, 31)); }, dimension);
    // Zero is a multiple of 32, yet it would mean no channels at all, so it is refused with the
    // same text.
    expect_error_message([&] { multi.fit(ml::Matrix::Zero(3, 0)); }, dimension);
    const ml::Matrix x = temporal_rows(5, 2, 7);
    base.fit(x);
    multi.fit(x);
    // 96 columns make 3 whole channels, so the multiple-of-32 rule holds; the conflict is with the
    // 2 channels seen in fit. The two classes word this differently.
    expect_error_message([&] { base.transform(ml::Matrix::Zero(1, 96)); }, "Temporal model feature dimensions do not match.");
    expect_error_message([&] { multi.transform(ml::Matrix::Zero(1, 96)); }, "Temporal input schema mismatch");
    // A failed fit leaves the previous fit usable.
    EXPECT_EQ(multi.transform(x).cols(), 384);
}

TEST(TemporalFeatures, SavedTransformersAndPipelinesReproduceTheirOutputs) {
    const ml::Matrix x = temporal_rows(40, 6, 8);
    ml::Labels y(40);
    for (Eigen::Index r = 0; r < 40; ++r) y[r] = x(r, 6 * 10) > x(r, 6 * 20) ? 1 : 0;
    const auto registry = model_step_registry();

    TemporalFeatures base;
    base.fit(x);
    MultiScaleTemporalFeatures multi;
    multi.fit(x);
    for (const ml::Transformer* transformer : std::initializer_list<const ml::Transformer*>{&base, &multi}) {
        SCOPED_TRACE(transformer->type_name());
        const auto loaded = ml::deserialize_transformer(ml::serialize_transformer(*transformer), registry);
        EXPECT_EQ(loaded->type_name(), transformer->type_name());
        // Equality without a tolerance means the serialised form must carry the fitted numbers
        // without any rounding that alters the output.
        EXPECT_TRUE(loaded->transform(x) == transformer->transform(x));
    }

    ml::Matrix with_missing = x;
    // Column 17 is channel 5 at step 2, since 2 * 6 + 5 = 17. The NaN gives the median imputer a
    // gap to fill.
    with_missing(3, 17) = std::nan("");
    auto pipeline = ml::make_pipeline(
        std::make_unique<ml::LogisticRegression>(ml::LogisticRegressionParams{.c = 0.05, .max_iterations = 600, .class_weight = ml::ClassWeight::Balanced}),
        std::make_unique<ml::MedianImputer>(), std::make_unique<MultiScaleTemporalFeatures>(), std::make_unique<ml::StandardScaler>());
    pipeline->fit(with_missing, y);
    const auto reloaded = ml::deserialize_classifier(ml::serialize_classifier(*pipeline), registry);
    EXPECT_TRUE(reloaded->predict_proba(with_missing) == pipeline->predict_proba(with_missing));
    // The standard registry alone does not know the temporal steps.
    EXPECT_THROW(ml::deserialize_classifier(ml::serialize_classifier(*pipeline), ml::StepRegistry::standard()), Error);
}

}  // namespace
}  // namespace tavrin
