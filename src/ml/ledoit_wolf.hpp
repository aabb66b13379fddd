#pragma once

#include <Eigen/Core>

namespace tavrin::ml {

struct ShrunkCovariance {
    Eigen::MatrixXd covariance;
    double shrinkage = 0.0;
};

// Ledoit-Wolf shrinkage of the empirical covariance of the rows of `x` (centred on their mean)
// towards a scaled identity, with the automatic, asymptotically optimal intensity.
ShrunkCovariance ledoit_wolf(const Eigen::MatrixXd& x);

}  // namespace tavrin::ml
