/*
 * Builds the samples, windows and timelines that the signal tests start from. The defaults
 * describe perfect data: zero values, zero baseline, quality 1 and a valid window, so a test
 * changes only what it is about. Times within a window are seconds relative to onset, while
 * samples carry nanoseconds.
 */
#include "signals_fixtures.hpp"

#include "contracts/feature_layout.hpp"
#include "core/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavrin::testing {

FeatureSample make_sample(std::int64_t capture_ns, int feature_count, float value, double quality,
                          std::vector<std::string> flags) {
    FeatureSample sample;
    sample.capture_ns = capture_ns;
    sample.processed_ns = capture_ns + 5 * kMs;
    sample.values.assign(static_cast<std::size_t>(feature_count), value);
    sample.quality = quality;
    sample.flags = std::move(flags);
    return sample;
}

int feature_index(const std::string& name) {
    const auto at = std::find(FEATURE_NAMES.begin(), FEATURE_NAMES.end(), name);
    // EXPECT_NE records the failure without leaving the function, so an unknown name yields
    // FEATURE_NAMES.size() as the index.
    EXPECT_NE(at, FEATURE_NAMES.end()) << name;
    return static_cast<int>(at - FEATURE_NAMES.begin());
}

ResponseWindow make_window(const std::vector<double>& times,
                           const std::function<void(int column, double time, float& value)>& fill) {
    ResponseWindow window;
    window.times = times;
    window.series = MatrixXfR::Zero(static_cast<Eigen::Index>(times.size()), static_cast<Eigen::Index>(FEATURE_NAMES.size()));
    // Calling an empty std::function throws, so the default argument skips the loop and leaves the
    // zeros.
    if (fill) {
        for (Eigen::Index row = 0; row < window.series.rows(); ++row) {
            for (Eigen::Index column = 0; column < window.series.cols(); ++column) {
                fill(static_cast<int>(column), times[static_cast<std::size_t>(row)], window.series(row, column));
            }
        }
    }
    window.baseline.assign(FEATURE_NAMES.size(), 0.0F);
    window.quality = 1.0;
    window.valid = true;
    return window;
}

std::vector<double> jittered_times(int before, int after, unsigned seed) {
    Random random(seed);
    std::vector<double> times;
    for (int k = before; k > 0; --k) {
        // With 15 times the step is 33 ms, so a 4 ms jitter keeps the order and stays below zero.
        times.push_back(-0.5 * k / before + random.uniform(-0.004, 0.004));
    }
    for (int k = 0; k < after; ++k) {
        // The divisor puts the last time near 1.5 s and needs `after` to be at least 2; 46 gives a
        // step of 1/30 s.
        times.push_back(1.5 * k / (after - 1) + (k == 0 ? 0.0 : random.uniform(-0.004, 0.004)));
    }
    return times;
}

}  // namespace tavrin::testing
