#include "inference/field/field_statistic.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tavrin {

namespace {

// Values at sorted positions k and k + 1 (the second equal to the first when k is the last).
// A histogram over equal-width buckets between the extremes (about four values a bucket, so that
// clearing and scanning it stays small beside the values) locates the value interval that holds
// those ranks; one branch-free pass counts the values below it and gathers the few inside,
// and a selection among those gives the exact answer. A full selection covers any rounding miss.
std::pair<double, double> adjacent_order_statistics(const Eigen::ArrayXd& values, Eigen::Index k) {
    const Eigen::Index n = values.size();
    const double low = values.minCoeff();
    const double high = values.maxCoeff();
    if (!(high > low)) return {low, low};
    const auto finish = [](std::vector<double>& pool, Eigen::Index rank) {
        const auto at = pool.begin() + static_cast<std::ptrdiff_t>(rank);
        std::nth_element(pool.begin(), at, pool.end());
        const double next = at + 1 == pool.end() ? *at : *std::min_element(at + 1, pool.end());
        return std::pair<double, double>{*at, next};
    };
    std::vector<double> pool;
    if (std::isfinite(high - low)) {
        const int bucket_count = static_cast<int>(std::clamp<std::size_t>(std::bit_ceil(static_cast<std::size_t>(n) / 4), 16, 4096));
        const double per_unit = bucket_count / (high - low);
        const Eigen::ArrayXi buckets = ((values - low) * per_unit).min(bucket_count - 1.0).cast<int>();
        std::vector<Eigen::Index> counts(bucket_count, 0);
        for (Eigen::Index i = 0; i < n; ++i) ++counts[static_cast<std::size_t>(buckets(i))];
        Eigen::Index before = 0;
        int first = 0;
        while (before + counts[static_cast<std::size_t>(first)] <= k) before += counts[static_cast<std::size_t>(first++)];
        int last = first;
        Eigen::Index through = before + counts[static_cast<std::size_t>(first)];
        while (through <= k + 1 && k + 1 < n) through += counts[static_cast<std::size_t>(++last)];
        pool.resize(static_cast<std::size_t>(n));
        std::size_t inside = 0;
        Eigen::Index below = 0;
        for (Eigen::Index i = 0; i < n; ++i) {
            const int b = buckets(i);
            below += b < first;
            pool[inside] = values(i);
            inside += static_cast<std::size_t>(b >= first && b <= last);
        }
        pool.resize(inside);
        if (below <= k && (k + 1 >= n || k + 1 < below + static_cast<Eigen::Index>(inside))) return finish(pool, k - below);
    }
    pool.assign(values.data(), values.data() + n);
    return finish(pool, k);
}

}  // namespace

double fast_median(const Eigen::ArrayXd& values) {
    const Eigen::Index n = values.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    if (n % 2) return adjacent_order_statistics(values, n / 2).first;
    const auto [lower, upper] = adjacent_order_statistics(values, n / 2 - 1);
    return 0.5 * (lower + upper);
}

double fast_robust_scale(const Eigen::ArrayXd& values) {
    if (values.size() == 0) return 1e-12;
    const double centre = fast_median(values);
    const double mad = 1.4826 * fast_median((values - centre).abs());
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
    const Eigen::ArrayXd raw = square - slot.mass * mean.square();
    const Eigen::ArrayXd spread = raw.max(1e-12);
    return (raw <= 1e-4 * square).select(Eigen::ArrayXd::Zero(raw.size()), spread.rsqrt());
}

std::optional<Eigen::MatrixXf> weighted_residuals(const Eigen::MatrixXd& prepared, const Eigen::ArrayXd& weights) {
    const double total = weights.sum();
    if (!(total > 0.0)) return std::nullopt;
    const Eigen::RowVectorXd centre = (weights.matrix().transpose() * prepared) / total;
    return (weights.matrix().asDiagonal() * (prepared.rowwise() - centre)).cast<float>();
}

Eigen::ArrayXd directional_projection(const Eigen::MatrixXd& projection, const Eigen::VectorXd& direction,
                                      const Eigen::ArrayXd& inverse_root) {
    return (projection * direction).array() * inverse_root;
}

Eigen::ArrayXd FieldScorer::tempered(const Eigen::ArrayXd& values, double scale, double gain) const {
    const Eigen::ArrayXd z = (values / std::max(scale, 1e-12)).max(-12.0).min(12.0);
    const Eigen::ArrayXd log_weight = (temperature_ * gain * 0.5) * z.max(0.0).square();
    const Eigen::ArrayXd weights = prior_ * (log_weight - log_weight.maxCoeff()).exp();
    const double total = weights.sum();
    if (!std::isfinite(total) || !(total > 0.0)) return prior_;
    return weights / total;
}

namespace {

// The three products the score takes of a V x C projection, in double precision.
struct DoubleProducts {
    const Eigen::MatrixXd& projection;

    Eigen::Index columns() const { return projection.cols(); }
    Eigen::ArrayXd energy() const { return projection.rowwise().squaredNorm().array(); }
    Eigen::VectorXd weighted_sum(const Eigen::ArrayXd& weights) const { return projection.transpose() * weights.matrix(); }
    Eigen::ArrayXd along(const Eigen::VectorXd& direction) const { return (projection * direction).array(); }
};

// The same products of a single-precision projection. A row's sums over C columns are short and
// stay in single precision; the sum over candidates runs in blocks whose partial sums are added
// in double, so that 20,000 terms keep their precision.
struct SingleProducts {
    static constexpr Eigen::Index kBlock = 1024;
    Eigen::Ref<const Eigen::MatrixXf> projection;

    Eigen::Index columns() const { return projection.cols(); }
    // Column by column: a row-wise reduction of a column-major block reads it with a stride.
    Eigen::ArrayXd energy() const {
        Eigen::ArrayXf total = Eigen::ArrayXf::Zero(projection.rows());
        for (Eigen::Index c = 0; c < projection.cols(); ++c) total += projection.col(c).array().square();
        return total.cast<double>();
    }
    Eigen::VectorXd weighted_sum(const Eigen::ArrayXd& weights) const {
        const Eigen::VectorXf single = weights.cast<float>().matrix();
        Eigen::VectorXd total = Eigen::VectorXd::Zero(projection.cols());
        for (Eigen::Index first = 0; first < projection.rows(); first += kBlock) {
            const Eigen::Index size = std::min(kBlock, projection.rows() - first);
            total += (projection.middleRows(first, size).transpose() * single.segment(first, size)).cast<double>();
        }
        return total;
    }
    Eigen::ArrayXd along(const Eigen::VectorXd& direction) const {
        return (projection * direction.cast<float>()).array().cast<double>();
    }
};

}  // namespace

FieldScore FieldScorer::score(const Eigen::MatrixXd& projection, const Eigen::ArrayXd& inverse_root) const {
    return score_through(DoubleProducts{projection}, inverse_root);
}

FieldScore FieldScorer::score_single(Eigen::Ref<const Eigen::MatrixXf> projection, const Eigen::ArrayXd& inverse_root) const {
    return score_through(SingleProducts{projection}, inverse_root);
}

template <typename Products>
FieldScore FieldScorer::score_through(const Products& products, const Eigen::ArrayXd& inverse_root) const {
    const auto columns = static_cast<double>(products.columns());
    const Eigen::ArrayXd inverse_spread = inverse_root.square();
    const Eigen::ArrayXd energy = products.energy() * inverse_spread;
    Eigen::ArrayXd provisional = tempered(energy - fast_median(energy), std::sqrt(2.0 * columns));

    FieldScore result;
    Eigen::ArrayXd score = energy;
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        const Eigen::VectorXd consensus = products.weighted_sum(provisional * inverse_spread);
        const double length = consensus.norm();
        if (!(length >= 1e-12)) break;
        const Eigen::VectorXd direction = consensus / length;
        score = products.along(direction) * inverse_root;
        result.direction = direction;
        // The weights after the last round are never read.
        if (round + 1 < kRounds) provisional = tempered(score, fast_robust_scale(score));
    }
    result.statistic = score.matrix();
    return result;
}

}  // namespace tavrin
