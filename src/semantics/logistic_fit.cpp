/*
 * Fits a slope and an intercept to labelled values by handing L-BFGS an objective that returns the
 * loss and fills in its gradient in one pass over the data. Unusable input or a failed fit gives
 * an empty result.
 */
#include "semantics/logistic_fit.hpp"

#include <Eigen/Core>
#include <LBFGS.h>

#include <cmath>
#include <exception>

namespace tavrin {

namespace {

// log(1 + exp(t)) without overflow.
double softplus(double t) { return t > 0.0 ? t + std::log1p(std::exp(-t)) : std::log1p(std::exp(t)); }

// Each branch keeps the exponent at or below zero; at t = 1000 the second form would be infinity
// over infinity, not 1.
double logistic(double t) {
    if (t >= 0.0) return 1.0 / (1.0 + std::exp(-t));
    const double e = std::exp(t);
    return e / (1.0 + e);
}

}  // namespace

std::optional<LogisticFit> fit_logistic_one_feature(std::span<const double> x, std::span<const double> labels,
                                                    double inverse_strength, int max_iterations) {
    // The negated test also refuses NaN.
    if (x.size() != labels.size() || x.empty() || !(inverse_strength > 0.0)) return std::nullopt;
    auto objective = [&](const Eigen::VectorXd& w, Eigen::VectorXd& gradient) {
        const double slope = w[0], intercept = w[1];
        // Slope 2 with strength 4 costs 0.5 and adds 2 / 4 = 0.5 to the slope's gradient.
        double loss = 0.5 * slope * slope / inverse_strength;
        double d_slope = slope / inverse_strength, d_intercept = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double t = slope * x[i] + intercept;
            // This is -log(p) for label 1 and -log(1 - p) for label 0; its derivative in t is the
            // residual p - label.
            loss += softplus(t) - labels[i] * t;
            const double residual = logistic(t) - labels[i];
            d_slope += residual * x[i];
            d_intercept += residual;
        }
        gradient[0] = d_slope;
        gradient[1] = d_intercept;
        return loss;
    };
    LBFGSpp::LBFGSParam<double> parameters;
    parameters.max_iterations = max_iterations;
    parameters.epsilon = 1e-8;
    parameters.epsilon_rel = 1e-8;
    LBFGSpp::LBFGSSolver<double> solver(parameters);
    Eigen::VectorXd w = Eigen::VectorXd::Zero(2);
    double loss = 0.0;
    try {
        solver.minimize(objective, w, loss);
    } catch (const std::exception&) {
        // A line search that cannot improve further near the optimum still leaves a usable point
        // when the gradient is already small; anything else is a failed fit.
        Eigen::VectorXd gradient(2);
        objective(w, gradient);
        const double scale = static_cast<double>(x.size());
        // The bound grows with the sample: 500 values allow a norm up to 5e-4. A NaN norm fails
        // the comparison and is refused too.
        if (!(gradient.norm() <= 1e-6 * scale)) return std::nullopt;
    }
    if (!std::isfinite(w[0]) || !std::isfinite(w[1])) return std::nullopt;
    return LogisticFit{w[0], w[1]};
}

}  // namespace tavrin
