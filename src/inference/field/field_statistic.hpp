#pragma once

#include <Eigen/Core>

#include <optional>

namespace tavrin {

// Exact median by bucket counting and a selection within one bucket rather than a full sort:
// the permutation null asks for several medians of V values per draw.
double fast_median(const Eigen::ArrayXd& values);
// 1.4826 x median absolute deviation, or the population standard deviation floored at 1e-12.
double fast_robust_scale(const Eigen::ArrayXd& values);

// Running weighted sums of every candidate's relation values over one set of trials.
struct SlotAccumulator {
    double mass = 0.0;
    Eigen::ArrayXf sum;
    Eigen::ArrayXf square;

    explicit SlotAccumulator(Eigen::Index candidates = 0)
        : sum(Eigen::ArrayXf::Zero(candidates)), square(Eigen::ArrayXf::Zero(candidates)) {}
    void add(const Eigen::VectorXf& row, double weight);
};

// 1 / sqrt(weighted spread) per candidate (spread floored at 1e-12); none for a slot without
// mass. A pattern whose spread is at most 1e-4 of its weighted sum of squares is constant up to
// single-precision rounding and carries no information: its entry is 0, which zeroes its
// projection, score and split-half value.
std::optional<Eigen::ArrayXd> inverse_root_spread(const SlotAccumulator& slot);

// (prepared - weighted centre) with each row times its weight, in single precision; none when
// the weights do not sum to a positive value.
std::optional<Eigen::MatrixXf> weighted_residuals(const Eigen::MatrixXd& prepared, const Eigen::ArrayXd& weights);

struct FieldScore {
    Eigen::VectorXd statistic;
    std::optional<Eigen::VectorXd> direction;  // unit, in prepared-response columns
};

// The candidate score along one response direction shared by all candidates, found by three
// rounds of a posterior-weighted consensus of the per-candidate regression slopes.
class FieldScorer {
public:
    FieldScorer(const Eigen::ArrayXd& prior, double temperature) : prior_(prior), temperature_(temperature) {}

    // `projection` is rows^T x residuals (V x C); `inverse_root` from inverse_root_spread.
    FieldScore score(const Eigen::MatrixXd& projection, const Eigen::ArrayXd& inverse_root) const;
    // The same score read straight from a single-precision projection, as the permutation null
    // holds it: no double copy of V x C values, half the memory traffic of every pass.
    FieldScore score_single(Eigen::Ref<const Eigen::MatrixXf> projection, const Eigen::ArrayXd& inverse_root) const;
    // Prior tilted towards large positive z, z = clip(x / scale, -12, 12); the prior when
    // the total is not usable.
    Eigen::ArrayXd tempered(const Eigen::ArrayXd& values, double scale, double gain = 1.0) const;

private:
    template <typename Products>
    FieldScore score_through(const Products& products, const Eigen::ArrayXd& inverse_root) const;

    const Eigen::ArrayXd& prior_;
    double temperature_;
};

// (N_i . u) x inverse_root_i per candidate.
Eigen::ArrayXd directional_projection(const Eigen::MatrixXd& projection, const Eigen::VectorXd& direction,
                                      const Eigen::ArrayXd& inverse_root);

}  // namespace tavrin
