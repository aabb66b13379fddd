#pragma once

#include <Eigen/Core>

namespace tavrin {

// Row-major single-precision matrix: one row per sample (or landmark), as stored and exported.
using MatrixXfR = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

}  // namespace tavrin
