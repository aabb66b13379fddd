#pragma once

#include "contracts/matrix.hpp"

#include <Eigen/Core>

#include <optional>
#include <span>
#include <vector>

namespace tavrin {

// Entropy of a yes/no variable in nats; p is clipped to [1e-12, 1 - 1e-12].
double binary_entropy(double p);
Eigen::ArrayXd binary_entropy(const Eigen::ArrayXd& p);

// Mutual information between the hidden word and one noisy yes/no response to a probe whose
// relation to the candidates is `relation`.
double information_gain(const Eigen::VectorXd& posterior, const Eigen::Ref<const Eigen::VectorXf>& relation,
                        double sensitivity = 0.85, double specificity = 0.85);

// One gain per row of a P x N relation matrix. Binary (0/1) rows use a one-dot-product shortcut;
// graded rows the general form. Without flags, a row is graded when any value is neither 0 nor 1.
Eigen::VectorXd information_gain_batch(const Eigen::VectorXd& posterior, const MatrixXfR& relations,
                                       const Eigen::VectorXd& sensitivity, const Eigen::VectorXd& specificity,
                                       const std::optional<std::vector<bool>>& graded = std::nullopt);

// The same over N-length rows held elsewhere (e.g. cached relation vectors), without stacking them.
Eigen::VectorXd information_gain_rows(const Eigen::VectorXd& posterior, std::span<const float* const> rows,
                                      const Eigen::VectorXd& sensitivity, const Eigen::VectorXd& specificity,
                                      const std::optional<std::vector<bool>>& graded = std::nullopt);

// Same, one sensitivity and specificity for every row.
Eigen::VectorXd information_gain_batch(const Eigen::VectorXd& posterior, const MatrixXfR& relations,
                                       double sensitivity, double specificity,
                                       const std::optional<std::vector<bool>>& graded = std::nullopt);

}  // namespace tavrin
