#pragma once

#include "contracts/matrix.hpp"

#include <Eigen/Core>

#include <span>

namespace tavrin {

// The fit's objective over a set of word pairs: mean squared gap between the weighted cosine and
// the measured similarity, plus a pull of the log weights towards zero (the plain cosine). Works
// in double on per-pair products formed once, so each evaluation is a few matrix-vector products.
class WeightedCosineLoss {
public:
    // `left` and `right` hold the two vectors of each pair, one row per pair.
    WeightedCosineLoss(const Eigen::MatrixXd& left, const Eigen::MatrixXd& right, std::span<const double> responses,
                       double regularization);

    // Loss at log weights z (weight exp(z) per dimension); writes the analytic gradient.
    double operator()(const Eigen::VectorXd& log_weights, Eigen::VectorXd& gradient) const;

    // Weighted cosines of the pairs, clipped to [-1, 1].
    Eigen::VectorXd cosines(const Eigen::VectorXd& log_weights) const;
    // Mean squared gap to the responses, without the pull.
    double mean_squared_error(const Eigen::VectorXd& log_weights) const;

    Eigen::Index dimensions() const { return products_.cols(); }

private:
    struct Parts {
        Eigen::VectorXd numerator, left_norm, right_norm, length, raw;
    };
    Parts evaluate(const Eigen::VectorXd& weights) const;

    Eigen::MatrixXd products_, left_squares_, right_squares_;  // pairs x dimensions
    Eigen::VectorXd responses_;
    double regularization_;
};

}  // namespace tavrin
