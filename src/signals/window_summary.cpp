/*
 * Reduces the rows after the onset to four statistics per feature. A mask of finite entries and
 * its count per column feed the mean, spread and peak, while the slope works on a copy whose gaps
 * are set to 0. The four results are then written into the output block by block.
 */
#include "signals/window_summary.hpp"

#include <Eigen/Core>

#include <cmath>
#include <limits>

namespace tavrin {
namespace {

using SummaryRow = Eigen::Array<double, 1, Eigen::Dynamic>;

}  // namespace

std::vector<float> summary_vector(const MatrixXfR& rows, std::span<const double> times, int feature_count) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const Eigen::Index features = feature_count;
    std::vector<float> summary(4 * static_cast<std::size_t>(feature_count), static_cast<float>(nan));
    if (rows.rows() == 0) {
        return summary;
    }

    // Double accumulation: windows are short, and float sums of squares lose the small spreads.
    const Eigen::ArrayXXd values = rows.cast<double>().array();
    // The mask is a lazy expression that refers to values, so values must stay alive and unchanged
    // while it is used.
    const auto finite = values.isFinite();
    const Eigen::ArrayXXd zeroed = finite.select(values, 0.0);
    const SummaryRow count = finite.cast<double>().colwise().sum();
    const SummaryRow mean = (count > 0.0).select(zeroed.colwise().sum() / count.max(1.0), nan);

    const Eigen::ArrayXXd deviation = finite.select(values.rowwise() - mean, 0.0);
    const SummaryRow spread = (deviation.square().colwise().sum() / count.max(1.0)).sqrt();

    const double lowest = -std::numeric_limits<double>::infinity();
    // Gaps become minus infinity, so they can never win against an absolute value.
    const SummaryRow peak = (count > 0.0).select(finite.select(values.abs(), lowest).colwise().maxCoeff(), nan);

    const Eigen::Map<const Eigen::VectorXd> observed(times.data(), static_cast<Eigen::Index>(times.size()));
    const Eigen::VectorXd centred = observed.array() - observed.mean();
    const double denominator = std::max(centred.squaredNorm(), 1e-9);
    // Needs one time per row. The centred times sum to 0, so the values need no centring: 1, 2, 3
    // at 0, 1, 2 s give (-1 + 3) / 2 = 1 per second. A single row gives 0.
    const Eigen::RowVectorXd slope = centred.transpose() * zeroed.matrix() / denominator;

    Eigen::Map<Eigen::RowVectorXf> out(summary.data(), 4 * features);
    out.segment(0, features) = mean.matrix().cast<float>();
    out.segment(features, features) = spread.matrix().cast<float>();
    out.segment(2 * features, features) = peak.matrix().cast<float>();
    out.segment(3 * features, features) = slope.cast<float>();
    return summary;
}

}  // namespace tavrin
