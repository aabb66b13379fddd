/*
 * Computes a weighted cosine for each pair of rows, its mean squared gap to the responses, and the
 * gradient of that loss in the log weights. The constructor reduces the pairs to elementwise
 * products and squares, and evaluate() combines these with one weight vector. The callers
 * exponentiate the log weights before evaluate(), which expects plain weights and keeps them
 * non-negative that way.
 */
#include "semantics/weighted_cosine_loss.hpp"

#include <cmath>

namespace tavrin {

namespace {

// Lower bound on the divisor, so a pair with an all-zero vector gets cosine 0 instead of 0 / 0.
constexpr double kLengthFloor = 1e-10;

}  // namespace

WeightedCosineLoss::WeightedCosineLoss(const Eigen::MatrixXd& left, const Eigen::MatrixXd& right,
                                       std::span<const double> responses, double regularization)
    : products_(left.cwiseProduct(right)),
      left_squares_(left.cwiseAbs2()),
      right_squares_(right.cwiseAbs2()),
      responses_(Eigen::Map<const Eigen::VectorXd>(responses.data(), static_cast<Eigen::Index>(responses.size()))),
      regularization_(regularization) {}

WeightedCosineLoss::Parts WeightedCosineLoss::evaluate(const Eigen::VectorXd& weights) const {
    Parts parts;
    parts.numerator = products_ * weights;
    parts.left_norm = left_squares_ * weights;
    parts.right_norm = right_squares_ * weights;
    // left_norm and right_norm are squared norms, so one root of their product gives the length: 4
    // and 9 give 6.
    parts.length = parts.left_norm.cwiseProduct(parts.right_norm).cwiseSqrt().cwiseMax(kLengthFloor);
    parts.raw = parts.numerator.cwiseQuotient(parts.length);
    return parts;
}

Eigen::VectorXd WeightedCosineLoss::cosines(const Eigen::VectorXd& log_weights) const {
    return evaluate(log_weights.array().exp().matrix()).raw.cwiseMax(-1.0).cwiseMin(1.0);
}

double WeightedCosineLoss::mean_squared_error(const Eigen::VectorXd& log_weights) const {
    return (cosines(log_weights) - responses_).squaredNorm() / static_cast<double>(responses_.size());
}

double WeightedCosineLoss::operator()(const Eigen::VectorXd& log_weights, Eigen::VectorXd& gradient) const {
    const Eigen::VectorXd weights = log_weights.array().exp().matrix();
    const Parts parts = evaluate(weights);
    const Eigen::VectorXd cosine = parts.raw.cwiseMax(-1.0).cwiseMin(1.0);
    const Eigen::VectorXd gap = cosine - responses_;
    const double pairs = static_cast<double>(responses_.size());
    const double dimensions = static_cast<double>(log_weights.size());

    // d cos / d z_k = w_k (p_k / L - cos / 2 (a_k^2 / |a|^2 + b_k^2 / |b|^2)) where the length L is
    // not floored; a floored length only scales the numerator, and a clipped cosine is flat.
    Eigen::VectorXd numerator_share(responses_.size()), left_share(responses_.size()), right_share(responses_.size());
    for (Eigen::Index i = 0; i < responses_.size(); ++i) {
        const bool clipped = std::abs(parts.raw[i]) > 1.0;
        // Derivative of the mean squared gap in this pair's cosine: with 4 pairs and a gap of 0.2
        // it is 0.1.
        const double scale = clipped ? 0.0 : 2.0 * gap[i] / pairs;
        numerator_share[i] = scale / parts.length[i];
        // A zero squared norm also makes the length floored, so this test keeps the two divisions
        // below away from a zero divisor.
        const bool floored = parts.length[i] <= kLengthFloor;
        const double norm_share = floored ? 0.0 : scale * parts.raw[i] / 2.0;
        left_share[i] = floored ? 0.0 : norm_share / parts.left_norm[i];
        right_share[i] = floored ? 0.0 : norm_share / parts.right_norm[i];
    }
    // The transposed products sum the pair shares per dimension. The factor `weights` is the
    // derivative of exp(z), needed because the gradient is taken in z.
    gradient = weights.cwiseProduct(products_.transpose() * numerator_share - left_squares_.transpose() * left_share -
                                    right_squares_.transpose() * right_share) +
               (2.0 * regularization_ / dimensions) * log_weights;
    return gap.squaredNorm() / pairs + regularization_ * log_weights.squaredNorm() / dimensions;
}

}  // namespace tavrin
