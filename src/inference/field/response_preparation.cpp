/*
 * Turns a trials x features response matrix into scaled components, and records each fitted
 * quantity so that one later response can go through the same steps. prepare_responses fills
 * missing entries, regresses out confounds, centres, scales by a robust spread, clips, drops flat
 * columns, then reduces or whitens and rescales. Each step is fitted on the output of the one
 * before, so FrozenPreparation::apply has to replay them in the same order with the same
 * constants. The weights enter the centres, the confound regression and the component reduction;
 * medians, column spreads and the whitening covariance count trials equally.
 */
#include "inference/field/response_preparation.hpp"

#include "ml/ledoit_wolf.hpp"

#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

// A column whose standard deviation is not above this counts as constant; the same bound decides
// when a scale is too small to divide by.
constexpr double kFlat = 1e-9;
// Limit on scaled values, in robust standard deviations. Fitting and FrozenPreparation::apply must
// share it, or a later response would be read differently from the session's own.
constexpr double kClip = 4.0;

// Works on its own copy because nth_element reorders it. With an even count the lower middle value
// is the largest of those left of `middle`: {4, 1, 3, 2} puts 3 at index 2, the maximum before it
// is 2, and the result is 2.5.
double median_of(std::vector<double> values) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2) return *middle;
    return 0.5 * (*middle + *std::max_element(values.begin(), middle));
}

// Divides by the number of rows, not one less, so a single row gives 0 instead of 0 / 0.
Eigen::ArrayXd column_population_std(const Eigen::MatrixXd& values) {
    const Eigen::RowVectorXd mean = values.colwise().mean();
    return ((values.rowwise() - mean).array().square().colwise().mean()).sqrt().transpose();
}

// The result indexes the columns of `values` as passed in, which lets a stored list pick the same
// columns from a later row.
std::vector<Eigen::Index> varying_columns(const Eigen::MatrixXd& values) {
    const Eigen::ArrayXd spread = column_population_std(values);
    std::vector<Eigen::Index> kept;
    for (Eigen::Index c = 0; c < spread.size(); ++c) {
        if (spread(c) > kFlat) kept.push_back(c);
    }
    return kept;
}

// Per column, the median of its finite values, or 0 when it has none.
Eigen::RowVectorXd column_fill(const Eigen::MatrixXd& values) {
    Eigen::RowVectorXd fill = Eigen::RowVectorXd::Zero(values.cols());
    for (Eigen::Index c = 0; c < values.cols(); ++c) {
        std::vector<double> finite;
        for (Eigen::Index t = 0; t < values.rows(); ++t) {
            if (std::isfinite(values(t, c))) finite.push_back(values(t, c));
        }
        // A column without finite values yields NaN here, fails the test below and keeps its 0.
        const double median = median_of(std::move(finite));
        if (std::isfinite(median)) fill(c) = median;
    }
    return fill;
}

// Infinities are replaced as well as NaN; `fill` needs one entry per column.
void fill_missing(Eigen::MatrixXd& values, const Eigen::RowVectorXd& fill) {
    if (values.allFinite()) return;
    for (Eigen::Index c = 0; c < values.cols(); ++c) {
        for (Eigen::Index t = 0; t < values.rows(); ++t) {
            if (!std::isfinite(values(t, c))) values(t, c) = fill(c);
        }
    }
}

// Positive-part James-Stein shrinkage of each response column's confound coefficients towards 0:
// a factor 1 - (K - 2) s^2 / |fitted|^2 with s^2 the residual variance. Confounds that explain a
// column keep nearly their whole fit; confounds that explain nothing are dropped, instead of
// adding their estimation noise to every later response. A ratio of one column's own sums of
// squares, so the units and sign of the column do not change it.
void shrink_coefficients(Eigen::MatrixXd& coefficients, const Eigen::MatrixXd& design, const Eigen::MatrixXd& responses) {
    // K = 4 regressors and 24 trials leave 20 degrees of freedom. With a residual sum of squares
    // of 20, s^2 is 1: a fit of squared length 10 keeps 1 - 2 / 10 = 0.8 of its coefficients,
    // while one of squared length 1 gives -1 and is cut to 0. With two regressors or fewer the
    // formula would not shrink, so the fit stays whole.
    const auto regressors = static_cast<double>(design.cols());
    const auto freedom = static_cast<double>(design.rows()) - regressors;
    if (regressors <= 2.0 || freedom <= 0.0) return;
    const Eigen::MatrixXd fitted = design * coefficients;
    for (Eigen::Index c = 0; c < coefficients.cols(); ++c) {
        const double explained = fitted.col(c).squaredNorm();
        const double residual = (responses.col(c) - fitted.col(c)).squaredNorm() / freedom;
        const double factor = explained > 0.0 ? std::max(0.0, 1.0 - (regressors - 2.0) * residual / explained) : 0.0;
        coefficients.col(c) *= factor;
    }
}

// The weighted regression of the responses on the confounds, or none when it does not apply.
std::optional<FrozenPreparation::Confounds> fit_confounds(const Eigen::MatrixXd& responses,
                                                          const std::optional<Eigen::MatrixXd>& nuisance,
                                                          const Eigen::ArrayXd& weights, bool shrink = false) {
    if (!nuisance || nuisance->rows() != responses.rows()) return std::nullopt;
    // Requires at least 3 trials per confound plus 4, counted before constant confounds are
    // dropped: 2 confounds need 10 trials.
    if (responses.rows() < 3 * nuisance->cols() + 4) return std::nullopt;
    FrozenPreparation::Confounds fit;
    fit.nuisance_centre = weighted_centre(*nuisance, weights);
    const Eigen::MatrixXd centred_nuisance = nuisance->rowwise() - fit.nuisance_centre;
    fit.kept = varying_columns(centred_nuisance);
    if (fit.kept.empty()) return std::nullopt;
    const Eigen::MatrixXd design = centred_nuisance(Eigen::all, fit.kept);
    fit.response_centre = weighted_centre(responses, weights);
    const Eigen::MatrixXd centred = responses.rowwise() - fit.response_centre;
    // Multiplying both sides by sqrt(w) makes each trial's squared residual count w times. The
    // orthogonal decomposition still gives a solution, the one of minimum norm, when confounds are
    // collinear.
    const Eigen::VectorXd root = weights.sqrt().matrix();
    const Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> solver(root.asDiagonal() * design);
    fit.coefficients = solver.solve(root.asDiagonal() * centred);
    if (!fit.coefficients.allFinite()) return std::nullopt;
    // Shrinkage gets the same sqrt(w)-scaled matrices as the solver, so its sums of squares are
    // the ones the fit minimised.
    if (shrink) shrink_coefficients(fit.coefficients, root.asDiagonal() * design, root.asDiagonal() * centred);
    return fit;
}

// The symmetric inverse square root of the shrunk covariance of the rows. Symmetric, so that a
// negated column stays one negated column, and the decoder's direction search (which any
// rotation leaves unchanged) sees the same session.
Eigen::MatrixXd whitening_of(const Eigen::MatrixXd& values) {
    const Eigen::MatrixXd covariance = ml::ledoit_wolf(values).covariance;
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(covariance);
    const Eigen::VectorXd& variances = eigen.eigenvalues();
    // Raises tiny or slightly negative eigenvalues to a billionth of the largest, so the inverse
    // root stays finite and no direction is amplified more than about 31,600 times as much as the
    // strongest one.
    const double floor = std::max(variances.maxCoeff(), 1e-12) * 1e-9;
    const Eigen::VectorXd inverse_root = variances.cwiseMax(floor).cwiseSqrt().cwiseInverse();
    return eigen.eigenvectors() * inverse_root.asDiagonal() * eigen.eigenvectors().transpose();
}

// The first components of the weighted rows by singular value decomposition, when there are
// more columns than components may be kept; the columns as they are otherwise.
void reduce_to_components(const Eigen::MatrixXd& kept, const Eigen::ArrayXd& weights, int components, PreparedResponses& prepared) {
    // At most one component per four trials, but at least one: 30 trials, 10 columns and 8
    // requested components give min(8, 10, 7) = 7.
    const auto rank = std::min<Eigen::Index>({static_cast<Eigen::Index>(components), kept.cols(), std::max<Eigen::Index>(1, kept.rows() / 4)});
    if (kept.cols() <= rank) {
        prepared.values = kept;
        return;
    }
    const Eigen::MatrixXd weighted = weights.sqrt().matrix().asDiagonal() * kept;
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(weighted, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& singular = svd.singularValues();
    // U x S equals the weighted rows times V, so these values already carry sqrt(w); apply
    // multiplies by the same factor whenever a basis is stored.
    prepared.values = svd.matrixU().leftCols(rank) * singular.head(rank).asDiagonal();
    prepared.preparation.basis = svd.matrixV().leftCols(rank);
    // Sums over all singular values, dropped ones included, so the fractions add up to less than 1
    // when the dropped components hold variance.
    const double total = std::max(singular.squaredNorm(), 1e-12);
    std::vector<double> explained(static_cast<std::size_t>(rank));
    for (Eigen::Index j = 0; j < rank; ++j) explained[static_cast<std::size_t>(j)] = singular(j) * singular(j) / total;
    prepared.explained_variance = std::move(explained);
}

// `nuisance` must have the full column layout seen at fitting, since `fit.kept` indexes into it.
// Both centres come from the fit, which lets a single later row be treated like a session row.
Eigen::MatrixXd without_confounds(const Eigen::MatrixXd& responses, const Eigen::MatrixXd& nuisance,
                                  const FrozenPreparation::Confounds& fit) {
    const Eigen::MatrixXd centred = nuisance.rowwise() - fit.nuisance_centre;
    return (responses.rowwise() - fit.response_centre) - centred(Eigen::all, fit.kept) * fit.coefficients;
}

}  // namespace

Eigen::RowVectorXd weighted_centre(const Eigen::MatrixXd& values, const Eigen::ArrayXd& weights) {
    const double total = weights.sum();
    // Written as a negation so that a NaN total also gives the zero row.
    if (!(total > 0.0)) return Eigen::RowVectorXd::Zero(values.cols());
    return (weights.matrix().transpose() * values) / total;
}

void impute_column_medians(Eigen::MatrixXd& values) {
    if (values.allFinite()) return;
    fill_missing(values, column_fill(values));
}

// Uses the unshrunk coefficients. The result is centred only when a fit exists; otherwise the
// responses come back with their original offset.
Eigen::MatrixXd remove_nuisance(const Eigen::MatrixXd& responses, const std::optional<Eigen::MatrixXd>& nuisance,
                                const Eigen::ArrayXd& weights) {
    const auto fit = fit_confounds(responses, nuisance, weights);
    return fit ? without_confounds(responses, *nuisance, *fit) : responses;
}

const char* field_preparation_name(FieldPreparation preparation) {
    return preparation == FieldPreparation::whitened ? "whitened" : "variance";
}

std::optional<FieldPreparation> parse_field_preparation(const std::string& text) {
    if (text == "variance") return FieldPreparation::variance;
    if (text == "whitened") return FieldPreparation::whitened;
    return std::nullopt;
}

const char* field_version(FieldPreparation preparation) {
    return preparation == FieldPreparation::whitened ? FIELD_VERSION_WHITENED : FIELD_VERSION;
}

// Takes `responses` by value because gaps are filled in place, and the matrix is moved on when no
// confounds are removed.
PreparedResponses prepare_responses(Eigen::MatrixXd responses, const std::optional<Eigen::MatrixXd>& nuisance,
                                    const Eigen::ArrayXd& weights, int components, FieldPreparation method) {
    const Eigen::Index trials = responses.rows();
    PreparedResponses prepared;
    FrozenPreparation& map = prepared.preparation;
    map.fill = column_fill(responses);
    fill_missing(responses, map.fill);
    // Runs after the filling, since one non-finite response would spoil the regression. Only the
    // whitened method shrinks the coefficients.
    map.confounds = fit_confounds(responses, nuisance, weights, method == FieldPreparation::whitened);
    Eigen::MatrixXd values = map.confounds ? without_confounds(responses, *nuisance, *map.confounds) : std::move(responses);
    // After a confound fit the residuals already have a weighted mean of about 0, so this matters
    // mainly when no fit applied.
    map.centre = weighted_centre(values, weights);
    values.rowwise() -= map.centre;

    const Eigen::ArrayXd spread = column_population_std(values);
    map.scale.resize(values.cols());
    for (Eigen::Index c = 0; c < values.cols(); ++c) {
        std::vector<double> absolute(static_cast<std::size_t>(trials));
        for (Eigen::Index t = 0; t < trials; ++t) absolute[static_cast<std::size_t>(t)] = std::abs(values(t, c));
        // Deviations are taken from the weighted centre, not the column's median. A median
        // deviation of 2 gives a scale of 2.9652, so a value 15 from the centre becomes 5.06 and
        // is clipped to 4.
        double scale = 1.4826 * median_of(std::move(absolute));
        // More than half the trials sitting at the centre makes the median 0 although the column
        // varies; the standard deviation then takes over, and 1 for a truly flat column.
        if (!(scale > kFlat)) scale = spread(c) > kFlat ? spread(c) : 1.0;
        map.scale(c) = scale;
        values.col(c) = (values.col(c) / scale).cwiseMax(-kClip).cwiseMin(kClip);
    }

    map.kept = varying_columns(values);
    // Keeps the output at one column, so later code still has a T x C matrix; apply returns a
    // matching single zero.
    if (map.kept.empty()) {
        prepared.values = Eigen::MatrixXd::Zero(trials, 1);
        map.final_scale = Eigen::RowVectorXd::Ones(1);
        return prepared;
    }
    const Eigen::MatrixXd kept = values(Eigen::all, map.kept);
    if (method == FieldPreparation::whitened) {
        map.whitening = whitening_of(kept);
        prepared.values = kept * *map.whitening;
    } else {
        reduce_to_components(kept, weights, components, prepared);
    }
    const Eigen::ArrayXd final_spread = column_population_std(prepared.values);
    // Flat components are divided by 1, which avoids blowing up rounding noise.
    map.final_scale = (final_spread > kFlat).select(final_spread, 1.0).transpose().matrix();
    prepared.values.array().rowwise() /= map.final_scale.array();
    return prepared;
}

Eigen::VectorXd FrozenPreparation::apply(const Eigen::VectorXd& response, const std::optional<Eigen::VectorXd>& nuisance,
                                         double weight) const {
    if (kept.empty()) return Eigen::VectorXd::Zero(1);
    Eigen::MatrixXd row = response.transpose();
    fill_missing(row, fill);
    if (confounds && nuisance && nuisance->size() == confounds->nuisance_centre.size()) {
        // Missing confounds count as 0, as the decoder records them.
        const Eigen::RowVectorXd measured = nuisance->array().isFinite().select(nuisance->array(), 0.0).matrix().transpose();
        row = without_confounds(row, measured, *confounds);
    } else if (confounds) {
        // Without usable confounds the response centre must still come off, because `centre` was
        // computed on residuals that had already lost it.
        row.rowwise() -= confounds->response_centre;
    }
    const Eigen::RowVectorXd scaled = ((row.row(0) - centre).array() / scale.array()).cwiseMax(-kClip).cwiseMin(kClip).matrix();
    Eigen::RowVectorXd reduced = scaled(kept);
    // prepare_responses sets either `basis` or `whitening`, or neither when the columns were few
    // enough to keep; only the basis path involves the trial's weight.
    if (basis) reduced = std::sqrt(std::max(weight, 0.0)) * reduced * *basis;
    if (whitening) reduced = reduced * *whitening;
    return (reduced.array() / final_scale.array()).transpose().matrix();
}

}  // namespace tavrin
