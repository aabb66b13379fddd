#pragma once

#include "contracts/matrix.hpp"

#include <Eigen/Core>

#include <optional>
#include <span>

namespace tavrin {

// Resampled time steps used everywhere a window series becomes a fixed-length vector.
inline constexpr int TEMPORAL_STEPS = 32;

// Resamples a time-by-feature series (rows = frames) onto `steps` evenly spaced points from the
// first to the last position, column by column, by linear interpolation through the column's
// finite rows (no extrapolation: the ends hold the nearest finite value). Positions are `times`,
// one per row and strictly increasing, or evenly spaced on 0 … 1 when absent. A column with
// fewer than two finite values becomes NaN throughout. The result is flattened time-major: the
// value of column f at step t is element t · F + f.
//
// Throws InvalidArgument with "Temporal response requires a finite time-by-feature matrix of at
// least two samples." or "Temporal timestamps must increase strictly".
Eigen::VectorXd resample_series(const Eigen::MatrixXd& series, int steps = TEMPORAL_STEPS,
                                std::optional<std::span<const double>> times = std::nullopt);
Eigen::VectorXd resample_series(const MatrixXfR& series, int steps = TEMPORAL_STEPS,
                                std::optional<std::span<const double>> times = std::nullopt);

}  // namespace tavrin
