/*
 * Fits a two-class linear discriminant and scores rows with it. Fitting separates the rows by
 * class, pools the two shrunk covariances and solves one system for both class means, which avoids
 * forming an explicit inverse. The difference between the two solutions gives the coefficients, so
 * scoring is a dot product plus an intercept, and probabilities are the logistic transform of that
 * score. Only these fitted values are saved, since scoring needs nothing else.
 */
#include "ml/linear_discriminant.hpp"

#include "ml/ledoit_wolf.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/standard_scaler.hpp"
#include "ml/state_io.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

#include <cmath>
#include <limits>

namespace tavrin::ml {
namespace {

Matrix rows_of_class(const Matrix& x, const Labels& y, int label) {
    Matrix rows((y.array() == label).count(), x.cols());
    Eigen::Index next = 0;
    for (Eigen::Index i = 0; i < x.rows(); ++i) {
        if (y[i] == label) rows.row(next++) = x.row(i);
    }
    return rows;
}

// Shrinkage is decided on standardised columns, so features of any unit are shrunk alike.
Matrix shrunk_class_covariance(const Matrix& rows) {
    StandardScaler scaler;
    scaler.fit(rows);
    const Matrix shrunk = ledoit_wolf(scaler.transform(rows)).covariance;
    // Scaling on both sides undoes the standardisation: entry (i, j) is multiplied by scale i and
    // scale j, so scales 2 and 3 turn 0.5 into 3.
    return scaler.scale().asDiagonal() * shrunk * scaler.scale().asDiagonal();
}

}  // namespace

Matrix solve_symmetric_least_squares(const Matrix& a, const Matrix& b) {
    const double eps = std::numeric_limits<double>::epsilon();
    const double size = static_cast<double>(a.rows());
    const Eigen::LLT<Matrix> cholesky(a);
    if (cholesky.info() == Eigen::Success) {
        // The factor's diagonal holds square roots of the pivots, hence the squaring. A matrix
        // that factorises but has too small a pivot ratio still falls through to the eigenvalue
        // route.
        const auto pivots = cholesky.matrixLLT().diagonal().array().square();
        // The squared pivots bracket the eigenvalues loosely; demand a wide margin before trusting them.
        if (pivots.minCoeff() > 1e3 * eps * size * pivots.maxCoeff()) return cholesky.solve(b);
    }
    const Eigen::SelfAdjointEigenSolver<Matrix> eigen(a);
    const Vector values = eigen.eigenvalues();
    const double cutoff = eps * size * values.cwiseAbs().maxCoeff();
    // Dropped eigenvalues get a zero reciprocal, so their directions add nothing to the solution.
    // The strict comparison also discards the infinite reciprocals of zero eigenvalues, even when
    // the whole matrix is zero and the cutoff is 0.
    const Vector inverse = (values.array().abs() > cutoff).select(values.cwiseInverse(), Vector::Zero(values.size()));
    return eigen.eigenvectors() * (inverse.asDiagonal() * (eigen.eigenvectors().transpose() * b));
}

void LinearDiscriminantAnalysis::fit(const Matrix& x, const Labels& y) {
    // This check guarantees rows in both classes, which keeps the class means defined and the
    // logarithms of the priors finite.
    require_training_data(x, y);
    const double n = static_cast<double>(x.rows());
    const Matrix negatives = rows_of_class(x, y, 0);
    const Matrix positives = rows_of_class(x, y, 1);
    const double prior_negative = static_cast<double>(negatives.rows()) / n;
    const double prior_positive = static_cast<double>(positives.rows()) / n;

    const Matrix pooled = prior_negative * shrunk_class_covariance(negatives) + prior_positive * shrunk_class_covariance(positives);
    Matrix means(x.cols(), 2);
    means.col(0) = negatives.colwise().mean().transpose();
    means.col(1) = positives.colwise().mean().transpose();
    const Matrix directions = solve_symmetric_least_squares(pooled, means);

    // Subtracting the two class scores leaves a function linear in x. For one feature with
    // variance 1, means 0 and 2 and equal priors, the coefficient is 2 and the intercept -2, so
    // the boundary lies at x = 1.
    coefficients_ = directions.col(1) - directions.col(0);
    const double offset_negative = -0.5 * means.col(0).dot(directions.col(0)) + std::log(prior_negative);
    const double offset_positive = -0.5 * means.col(1).dot(directions.col(1)) + std::log(prior_positive);
    intercept_ = offset_positive - offset_negative;
    fitted_ = true;
}

Vector LinearDiscriminantAnalysis::decision_function(const Matrix& x) const {
    if (!fitted_) throw NotFittedError(type_name());
    require_columns(x, coefficients_.size(), "linear discriminant analysis");
    return (x * coefficients_).array() + intercept_;
}

Matrix LinearDiscriminantAnalysis::predict_proba(const Matrix& x) const { return logistic_probabilities(decision_function(x)); }

void LinearDiscriminantAnalysis::save(StateWriter& writer) const {
    writer.put_bool("fitted", fitted_);
    if (!fitted_) return;
    writer.put_matrix("coefficients", coefficients_);
    writer.put_real("intercept", intercept_);
}

std::unique_ptr<LinearDiscriminantAnalysis> LinearDiscriminantAnalysis::load(StateReader& reader) {
    auto model = std::make_unique<LinearDiscriminantAnalysis>();
    model->fitted_ = reader.get_bool("fitted");
    if (!model->fitted_) return model;
    const Matrix coefficients = reader.get_matrix("coefficients");
    // The coefficients were saved as a single column, so any other shape, or an empty one, is
    // treated as corrupted state.
    if (coefficients.cols() != 1 || coefficients.rows() == 0) fail_corrupted_state("discriminant coefficients");
    model->coefficients_ = coefficients.col(0);
    model->intercept_ = reader.get_real("intercept");
    return model;
}

}  // namespace tavrin::ml
