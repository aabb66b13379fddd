/*
 * Scores candidates by how strongly their relation values go with the prepared responses along one
 * shared direction. SlotAccumulator sums give each candidate's inverse root spread, which
 * normalises its row of the projection. FieldScorer::score then alternates between weighting
 * candidates by their current score and deriving the direction those weights favour.
 */
#include "inference/field_statistic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin {

// Takes a copy because nth_element reorders it; for an even count the maximum of the lower part is
// the other middle value.
double fast_median(Eigen::ArrayXd values) {
    const Eigen::Index n = values.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    double* begin = values.data();
    double* middle = begin + n / 2;
    std::nth_element(begin, middle, begin + n);
    if (n % 2) return *middle;
    return 0.5 * (*middle + *std::max_element(begin, middle));
}

double fast_robust_scale(const Eigen::ArrayXd& values) {
    if (values.size() == 0) return 1e-12;
    const double centre = fast_median(values);
    const double mad = 1.4826 * fast_median((values - centre).abs());
    // The deviation median is 0 when over half the values coincide, so the standard deviation
    // stands in.
    if (mad > 1e-12) return mad;
    const double spread = std::sqrt((values - values.mean()).square().mean());
    return std::max(spread, 1e-12);
}

void SlotAccumulator::add(const Eigen::VectorXf& row, double weight) {
    const auto w = static_cast<float>(weight);
    mass += weight;
    sum += w * row.array();
    square += w * row.array().square();
}

std::optional<Eigen::ArrayXd> inverse_root_spread(const SlotAccumulator& slot) {
    if (!(slot.mass > 0.0)) return std::nullopt;
    const Eigen::ArrayXd square = slot.square.cast<double>();
    const Eigen::ArrayXd mean = slot.sum.cast<double>() / slot.mass;
    // Weighted sum of squares about the mean. Values 1 and 3 at weight 1 give 10 - 2 x 4 = 2,
    // hence an entry of 0.707.
    const Eigen::ArrayXd raw = square - slot.mass * mean.square();
    const Eigen::ArrayXd spread = raw.max(1e-12);
    return (raw <= 1e-4 * square).select(Eigen::ArrayXd::Zero(raw.size()), spread.rsqrt());
}

std::optional<Eigen::MatrixXf> weighted_residuals(const Eigen::MatrixXd& prepared, const Eigen::ArrayXd& weights) {
    const double total = weights.sum();
    if (!(total > 0.0)) return std::nullopt;
    const Eigen::RowVectorXd centre = (weights.matrix().transpose() * prepared) / total;
    // The weighted rows sum to about zero, so a constant added to a candidate's values leaves its
    // projection unchanged.
    return (weights.matrix().asDiagonal() * (prepared.rowwise() - centre)).cast<float>();
}

Eigen::ArrayXd directional_projection(const Eigen::MatrixXd& projection, const Eigen::VectorXd& direction,
                                      const Eigen::ArrayXd& inverse_root) {
    return (projection * direction).array() * inverse_root;
}

Eigen::ArrayXd FieldScorer::tempered(const Eigen::ArrayXd& values, double scale, double gain) const {
    const Eigen::ArrayXd z = (values / std::max(scale, 1e-12)).max(-12.0).min(12.0);
    // Negative z adds nothing, so such candidates keep their relative prior. Subtracting the
    // maximum below holds exponents at 0 or less: with temperature and gain 1, z of 2 and 0 give
    // factors 1 and 0.135.
    const Eigen::ArrayXd log_weight = (temperature_ * gain * 0.5) * z.max(0.0).square();
    const Eigen::ArrayXd weights = prior_ * (log_weight - log_weight.maxCoeff()).exp();
    const double total = weights.sum();
    if (!std::isfinite(total) || !(total > 0.0)) return prior_;
    return weights / total;
}

FieldScore FieldScorer::score(const Eigen::MatrixXd& projection, const Eigen::ArrayXd& inverse_root) const {
    const auto columns = static_cast<double>(projection.cols());
    const Eigen::ArrayXd inverse_spread = inverse_root.square();
    const Eigen::ArrayXd energy = projection.rowwise().squaredNorm().array() * inverse_spread;
    // For pure noise the energy resembles a chi-square with C degrees of freedom, whose standard
    // deviation is sqrt(2C): 4 for 8 columns.
    Eigen::ArrayXd provisional = tempered(energy - fast_median(energy), std::sqrt(2.0 * columns));

    FieldScore result;
    Eigen::ArrayXd score = energy;
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        // Projection times squared inverse root is a candidate's regression slope; this sums the
        // slopes by provisional weight.
        const Eigen::VectorXd consensus = projection.transpose() * (provisional * inverse_spread).matrix();
        const double length = consensus.norm();
        // Also stops on NaN. In the first round the statistic stays the energy and no direction is
        // set; later, the previous round's result stands.
        if (!(length >= 1e-12)) break;
        const Eigen::VectorXd direction = consensus / length;
        score = directional_projection(projection, direction, inverse_root);
        result.direction = direction;
        // The weights after the last round are never read.
        if (round + 1 < kRounds) provisional = tempered(score, fast_robust_scale(score));
    }
    result.statistic = score.matrix();
    return result;
}

}  // namespace tavrin
