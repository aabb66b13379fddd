#pragma once

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace tavrin {

// Responses of a session made comparable across features and trials: imputed, cleared of
// measured confounds, centred, robustly scaled and clipped, reduced to a few components.
struct PreparedResponses {
    Eigen::MatrixXd values;  // T x C
    // Variance fractions of the kept components when a singular value decomposition reduced them.
    std::optional<std::vector<double>> explained_variance;
};

// sum_t w_t row_t / sum_t w_t, or a zero row when the weights do not sum to a positive value.
Eigen::RowVectorXd weighted_centre(const Eigen::MatrixXd& values, const Eigen::ArrayXd& weights);

// Replaces every non-finite element by its column's median over the finite ones (0 without any).
void impute_column_medians(Eigen::MatrixXd& values);

// Weighted minimum-norm regression of the responses on the nuisance columns; the centred residual
// responses, or the responses unchanged when the regression does not apply or fails.
Eigen::MatrixXd remove_nuisance(const Eigen::MatrixXd& responses, const std::optional<Eigen::MatrixXd>& nuisance,
                                const Eigen::ArrayXd& weights);

// The whole preparation; `nuisance` is given only when every trial has a vector of one length.
PreparedResponses prepare_responses(Eigen::MatrixXd responses, const std::optional<Eigen::MatrixXd>& nuisance,
                                    const Eigen::ArrayXd& weights, int components);

}  // namespace tavrin
