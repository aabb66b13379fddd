/*
 * Checks how a time-by-feature matrix is resampled onto an evenly spaced grid and flattened into
 * one vector. Small series with known answers cover linear interpolation, gaps, end values and
 * default timing. Rejected input is matched against exact messages, one for an unusable matrix and
 * one for unusable timestamps.
 */
#include "core/error.hpp"
#include "models/resample_series.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace tavrin {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
const char* const kSeriesMessage = "Temporal response requires a finite time-by-feature matrix of at least two samples.";
const char* const kTimesMessage = "Temporal timestamps must increase strictly";

// Only InvalidArgument is caught; an exception of another type escapes and fails the test.
void expect_message(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& error) {
        EXPECT_EQ(error.what(), message);
    }
}

TEST(ResampleSeries, TwoRowsBecomeAStraightLine) {
    Eigen::MatrixXd series(2, 2);
    series << 1.0, -4.0, 4.0, 2.0;
    const Eigen::VectorXd out = resample_series(series);
    // The default grid has 32 steps, and 32 steps times 2 features make 64 values.
    ASSERT_EQ(out.size(), 64);
    for (int t = 0; t < 32; ++t) {
        // Features of one step lie side by side, so feature f of step t is at t * 2 + f. The 32
        // points span 31 intervals: t = 31 gives 1 + 3 = 4, the last row's value.
        EXPECT_NEAR(out[t * 2], 1.0 + 3.0 * t / 31.0, 1e-12);
        EXPECT_NEAR(out[t * 2 + 1], -4.0 + 6.0 * t / 31.0, 1e-12);
    }
}

TEST(ResampleSeries, BridgesInteriorGapsAndHoldsTheEnds) {
    // Column 0: missing at both ends and inside; column 1: a single finite value; columns 2-5 full.
    // 8 of 36 entries are missing (78 % finite), so the call succeeds.
    Eigen::MatrixXd series(6, 6);
    series.col(0) << kNan, 2.0, kNan, 5.0, 8.0, kNan;
    series.col(1) << kNan, kNan, 7.0, kNan, kNan, kNan;
    for (int c = 2; c < 6; ++c) series.col(c) = Eigen::VectorXd::LinSpaced(6, 0.0, 5.0) * c;
    const std::vector<double> times = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
    const Eigen::VectorXd out = resample_series(series, 6, times);  // the grid is the times themselves
    // The gap at time 2 lies halfway between 2 and 5, giving 3.5, while the ends repeat the
    // nearest finite values, 2 and 8. Column 1 has one finite value, too few for a line, and comes
    // out as NaN throughout.
    const std::vector<double> column0 = {2.0, 2.0, 3.5, 5.0, 8.0, 8.0};
    for (int t = 0; t < 6; ++t) {
        EXPECT_DOUBLE_EQ(out[t * 6], column0[static_cast<std::size_t>(t)]) << t;
        EXPECT_TRUE(std::isnan(out[t * 6 + 1])) << t;
        EXPECT_DOUBLE_EQ(out[t * 6 + 5], 5.0 * t) << t;
    }
    // Positive infinity counts as missing, like NaN.
    series(2, 0) = std::numeric_limits<double>::infinity();
    EXPECT_DOUBLE_EQ(resample_series(series, 6, times)[2 * 6], 3.5);
}

TEST(ResampleSeries, SeventyPercentRuleCountsAllEntries) {
    // 10 × 10 with every column holding at least two finite values: rows 1-3 and one more entry missing.
    Eigen::MatrixXd series = Eigen::MatrixXd::Ones(10, 10);
    series.middleRows(1, 3).setConstant(kNan);
    series(4, 0) = kNan;
    // With 31 of 100 missing, 69 % are finite and the call fails; exactly 70 %, reached below, is
    // enough.
    ASSERT_EQ(series.array().isNaN().count(), 31);
    expect_message([&] { resample_series(series); }, kSeriesMessage);
    series(4, 0) = 1.0;  // 30 % missing: accepted
    EXPECT_NO_THROW(resample_series(series));
    expect_message([&] { resample_series(Eigen::MatrixXd(Eigen::MatrixXd::Ones(1, 3))); }, kSeriesMessage);
    expect_message([&] { resample_series(Eigen::MatrixXd(3, 0)); }, kSeriesMessage);
}

TEST(ResampleSeries, TimesMustIncreaseStrictlyOnePerRow) {
    const Eigen::MatrixXd series = Eigen::MatrixXd::Random(4, 2);
    // For four rows these are, in turn, a repeated time, a step backwards, one time too many, one
    // too few, and a NaN.
    for (const std::vector<double>& times : std::vector<std::vector<double>>{
             {0.0, 0.1, 0.1, 0.3}, {0.0, 0.2, 0.1, 0.3}, {0.0, 0.1, 0.2, 0.3, 0.4}, {0.0, 0.1, 0.2}, {0.0, kNan, 0.2, 0.3}}) {
        expect_message([&] { resample_series(series, 32, times); }, kTimesMessage);
    }
}

TEST(ResampleSeries, WithoutTimesRowsAreEvenlySpaced) {
    MatrixXfR series = MatrixXfR::Random(7, 3);
    series(3, 1) = std::numeric_limits<float>::quiet_NaN();
    // Neither the origin nor the spacing matters: times from 2 to 5 in steps of 0.5 must give the
    // same result as no times at all.
    const std::vector<double> even = {2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0};
    const Eigen::VectorXd implicit = resample_series(series);
    const Eigen::VectorXd explicit_times = resample_series(series, 32, even);
    EXPECT_LE((implicit - explicit_times).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_FLOAT_EQ(static_cast<float>(implicit[0]), series(0, 0));
    // Index 31 * 3 + 2 = 95 is the last of 96 values, so the final row is reached without
    // extrapolation.
    EXPECT_FLOAT_EQ(static_cast<float>(implicit[31 * 3 + 2]), series(6, 2));
}

}  // namespace
}  // namespace tavrin
