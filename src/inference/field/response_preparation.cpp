#include "inference/field/response_preparation.hpp"

#include <Eigen/QR>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

constexpr double kFlat = 1e-9;

double median_of(std::vector<double> values) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2) return *middle;
    return 0.5 * (*middle + *std::max_element(values.begin(), middle));
}

Eigen::ArrayXd population_std(const Eigen::MatrixXd& values) {
    const Eigen::RowVectorXd mean = values.colwise().mean();
    return ((values.rowwise() - mean).array().square().colwise().mean()).sqrt().transpose();
}

std::vector<Eigen::Index> varying_columns(const Eigen::MatrixXd& values) {
    const Eigen::ArrayXd spread = population_std(values);
    std::vector<Eigen::Index> kept;
    for (Eigen::Index c = 0; c < spread.size(); ++c) {
        if (spread(c) > kFlat) kept.push_back(c);
    }
    return kept;
}

}  // namespace

Eigen::RowVectorXd weighted_centre(const Eigen::MatrixXd& values, const Eigen::ArrayXd& weights) {
    const double total = weights.sum();
    if (!(total > 0.0)) return Eigen::RowVectorXd::Zero(values.cols());
    return (weights.matrix().transpose() * values) / total;
}

void impute_column_medians(Eigen::MatrixXd& values) {
    if (values.allFinite()) return;
    for (Eigen::Index c = 0; c < values.cols(); ++c) {
        std::vector<double> finite;
        for (Eigen::Index t = 0; t < values.rows(); ++t) {
            if (std::isfinite(values(t, c))) finite.push_back(values(t, c));
        }
        const double median = median_of(std::move(finite));
        const double fill = std::isfinite(median) ? median : 0.0;
        for (Eigen::Index t = 0; t < values.rows(); ++t) {
            if (!std::isfinite(values(t, c))) values(t, c) = fill;
        }
    }
}

Eigen::MatrixXd remove_nuisance(const Eigen::MatrixXd& responses, const std::optional<Eigen::MatrixXd>& nuisance,
                                const Eigen::ArrayXd& weights) {
    if (!nuisance || nuisance->rows() != responses.rows()) return responses;
    const Eigen::Index trials = responses.rows();
    if (trials < 3 * nuisance->cols() + 4) return responses;
    const Eigen::MatrixXd centred_nuisance = nuisance->rowwise() - weighted_centre(*nuisance, weights);
    const auto kept = varying_columns(centred_nuisance);
    if (kept.empty()) return responses;
    const Eigen::MatrixXd design = centred_nuisance(Eigen::all, kept);
    const Eigen::MatrixXd centred = responses.rowwise() - weighted_centre(responses, weights);
    const Eigen::VectorXd root = weights.sqrt().matrix();
    const Eigen::MatrixXd weighted_design = root.asDiagonal() * design;
    const Eigen::MatrixXd weighted_responses = root.asDiagonal() * centred;
    const Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> solver(weighted_design);
    const Eigen::MatrixXd coefficients = solver.solve(weighted_responses);
    if (!coefficients.allFinite()) return responses;
    return centred - design * coefficients;
}

PreparedResponses prepare_responses(Eigen::MatrixXd responses, const std::optional<Eigen::MatrixXd>& nuisance,
                                    const Eigen::ArrayXd& weights, int components) {
    const Eigen::Index trials = responses.rows();
    impute_column_medians(responses);
    Eigen::MatrixXd values = remove_nuisance(responses, nuisance, weights);
    values.rowwise() -= weighted_centre(values, weights);

    const Eigen::ArrayXd spread = population_std(values);
    for (Eigen::Index c = 0; c < values.cols(); ++c) {
        std::vector<double> absolute(static_cast<std::size_t>(trials));
        for (Eigen::Index t = 0; t < trials; ++t) absolute[static_cast<std::size_t>(t)] = std::abs(values(t, c));
        double scale = 1.4826 * median_of(std::move(absolute));
        if (!(scale > kFlat)) scale = spread(c) > kFlat ? spread(c) : 1.0;
        values.col(c) = (values.col(c) / scale).cwiseMax(-4.0).cwiseMin(4.0);
    }

    PreparedResponses prepared;
    const auto kept = varying_columns(values);
    if (kept.empty()) {
        prepared.values = Eigen::MatrixXd::Zero(trials, 1);
        return prepared;
    }
    const auto rank = std::min<Eigen::Index>({static_cast<Eigen::Index>(components), static_cast<Eigen::Index>(kept.size()),
                                              std::max<Eigen::Index>(1, trials / 4)});
    if (static_cast<Eigen::Index>(kept.size()) <= rank) {
        prepared.values = values(Eigen::all, kept);
    } else {
        const Eigen::MatrixXd weighted = weights.sqrt().matrix().asDiagonal() * values(Eigen::all, kept);
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(weighted, Eigen::ComputeThinU);
        const Eigen::VectorXd& singular = svd.singularValues();
        prepared.values = svd.matrixU().leftCols(rank) * singular.head(rank).asDiagonal();
        const double total = std::max(singular.squaredNorm(), 1e-12);
        std::vector<double> explained(static_cast<std::size_t>(rank));
        for (Eigen::Index j = 0; j < rank; ++j) explained[static_cast<std::size_t>(j)] = singular(j) * singular(j) / total;
        prepared.explained_variance = std::move(explained);
    }
    const Eigen::ArrayXd final_spread = population_std(prepared.values);
    for (Eigen::Index c = 0; c < prepared.values.cols(); ++c) {
        if (final_spread(c) > kFlat) prepared.values.col(c) /= final_spread(c);
    }
    return prepared;
}

}  // namespace tavrin
