#pragma once

#include "contracts/response_window.hpp"
#include "signals/idle_baseline.hpp"

#include <Eigen/Core>

#include <span>
#include <string>
#include <vector>

namespace tavrin {

// One window reduced to evoked-shape coefficients per channel group; NaN marks what could not be
// measured.
struct TrialEncoding {
    std::vector<double> signal;    // SIGNAL_NAMES order
    std::vector<double> nuisance;  // NUISANCE_NAMES order
    double quality = 0.0;
    std::vector<std::string> flags;
};

// Coefficients of one channel group on the basis rows (3 x n), from the after-onset response rows
// (n x F). Zeros for a group without columns; NaN when no column has at least max(3, 60 % of n)
// finite values. Missing values count as the baseline level 0.
Eigen::Vector3d project_group(const Eigen::MatrixXd& response, std::span<const int> columns,
                              const Eigen::MatrixXd& basis);

// Never throws on bad data: a malformed window gives missing vectors and quality 0. With a
// baseline that has a scale, each feature is divided by its idle scale first.
TrialEncoding encode_response_window(const ResponseWindow& window, const IdleBaseline* baseline = nullptr);

}  // namespace tavrin
