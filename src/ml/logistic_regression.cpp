/*
 * Fits a weighted, L2-penalised logistic regression and turns its linear scores into class
 * probabilities. Fitting packs the coefficients and the intercept into one vector, hands the
 * minimiser a closure that yields the loss and its gradient, and unpacks the result. Scoring
 * refuses to run before that. Saved state carries the parameters as well as the fit, so an
 * unfitted model can be restored too.
 */
#include "ml/logistic_regression.hpp"

#include "ml/quasi_newton.hpp"
#include "ml/state_io.hpp"

#include <cmath>

namespace tavrin::ml {
namespace {

// log(1 + exp(t)) without overflow.
Eigen::ArrayXd softplus(const Eigen::ArrayXd& t) { return t.max(0.0) + (-t.abs()).exp().log1p(); }

// The exponent is never positive, so it cannot overflow. At z = -1000 the second form gives 0,
// where exp(z) / (1 + exp(z)) is also fine but 1 / (1 + exp(-z)) would need exp(1000).
Eigen::ArrayXd sigmoid(const Eigen::ArrayXd& z) {
    const Eigen::ArrayXd e = (-z.abs()).exp();
    return (z >= 0.0).select(1.0 / (1.0 + e), e / (1.0 + e));
}

}  // namespace

Matrix logistic_probabilities(const Vector& decision) {
    Matrix proba(decision.size(), 2);
    proba.col(1) = sigmoid(decision.array()).matrix();
    // The smaller tail is computed directly so neither column loses precision near 0 or 1.
    proba.col(0) = sigmoid(-decision.array()).matrix();
    return proba;
}

LogisticRegression::LogisticRegression(LogisticRegressionParams params) : params_(params) {
    // The negated comparison also refuses NaN, which a test for c <= 0 would let through.
    if (!(params_.c > 0.0) || !std::isfinite(params_.c)) throw InvalidArgument("Logistic regression needs a positive, finite C.");
    if (params_.max_iterations < 1) throw InvalidArgument("Logistic regression needs at least one iteration.");
    if (!(params_.tolerance > 0.0)) throw InvalidArgument("Logistic regression needs a positive tolerance.");
}

void LogisticRegression::fit(const Matrix& x, const Labels& y) {
    require_training_data(x, y);
    const Eigen::Index p = x.cols();
    const Vector weights = sample_weights(y, params_.class_weight);
    const double total_weight = weights.sum();
    // The sign lets one softplus formula serve both classes: at z = 2 a row of class 1 costs
    // softplus(-2), about 0.127, and a row of class 0 costs softplus(2), about 2.127.
    const Eigen::ArrayXd sign = 1.0 - 2.0 * y.cast<double>().array();  // +1 for class 0, -1 for class 1
    const double penalty = 1.0 / params_.c;

    // Divided by the total weight so the stopping tolerance does not depend on the row count.
    const Objective objective = [&](const Eigen::VectorXd& theta, Eigen::VectorXd& gradient) {
        // The first p entries of theta are the coefficients and entry p is the intercept; the
        // unpacking after the minimiser relies on the same layout.
        const auto w = theta.head(p);
        const Eigen::ArrayXd z = ((x * w).array() + theta[p]);
        const double loss = (weights.array() * softplus(sign * z)).sum();
        // This is the derivative of each row's weighted loss with respect to its score z;
        // multiplying by the transposed x carries it over to the coefficients.
        const Eigen::ArrayXd residual = weights.array() * (sigmoid(z) - y.cast<double>().array());
        gradient.resize(p + 1);
        gradient.head(p) = (x.transpose() * residual.matrix() + penalty * w) / total_weight;
        gradient[p] = residual.sum() / total_weight;
        // The value and the gradient must keep the same terms and the same divisor, or the
        // minimiser would follow slopes that do not belong to this function.
        return (loss + 0.5 * penalty * w.squaredNorm()) / total_weight;
    };
    const auto result = minimize_lbfgs(objective, Eigen::VectorXd::Zero(p + 1), params_.max_iterations, params_.tolerance);
    coefficients_ = result.x.head(p);
    intercept_ = result.x[p];
    iterations_ = result.iterations;
    fitted_ = true;
}

Vector LogisticRegression::decision_function(const Matrix& x) const {
    if (!fitted_) throw NotFittedError(type_name());
    require_columns(x, coefficients_.size(), "logistic regression");
    return (x * coefficients_).array() + intercept_;
}

Matrix LogisticRegression::predict_proba(const Matrix& x) const { return logistic_probabilities(decision_function(x)); }

void LogisticRegression::save(StateWriter& writer) const {
    writer.put_real("c", params_.c);
    writer.put_int("max_iterations", params_.max_iterations);
    writer.put_text("class_weight", class_weight_name(params_.class_weight));
    writer.put_real("tolerance", params_.tolerance);
    writer.put_bool("fitted", fitted_);
    // The parameters are written before this return because load reads them even for an unfitted
    // model.
    if (!fitted_) return;
    writer.put_matrix("coefficients", coefficients_);
    writer.put_real("intercept", intercept_);
    writer.put_int("iterations", iterations_);
}

std::unique_ptr<LogisticRegression> LogisticRegression::load(StateReader& reader) {
    LogisticRegressionParams params;
    params.c = reader.get_real("c");
    params.max_iterations = static_cast<int>(reader.get_int("max_iterations", 1, 1 << 30));
    params.class_weight = class_weight_from_name(reader.get_text("class_weight"));
    params.tolerance = reader.get_real("tolerance");
    std::unique_ptr<LogisticRegression> model;
    try {
        model = std::make_unique<LogisticRegression>(params);
    } catch (const InvalidArgument& error) {
        // The constructor's range checks are reused here, but bad values come from the stored
        // state rather than a caller's argument, so they are reported as corruption.
        fail_corrupted_state(error.what());
    }
    model->fitted_ = reader.get_bool("fitted");
    if (!model->fitted_) return model;
    const Matrix coefficients = reader.get_matrix("coefficients");
    if (coefficients.cols() != 1 || coefficients.rows() == 0) fail_corrupted_state("logistic coefficients");
    model->coefficients_ = coefficients.col(0);
    model->intercept_ = reader.get_real("intercept");
    model->iterations_ = static_cast<int>(reader.get_int("iterations", 0, 1 << 30));
    return model;
}

}  // namespace tavrin::ml
