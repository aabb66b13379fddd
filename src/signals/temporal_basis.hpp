#pragma once

#include <Eigen/Core>

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace tavrin {

// One evoked shape: a Gaussian bump peaking peak_s seconds after onset.
struct EvokedShape {
    double peak_s = 0.0;
    double width_s = 0.0;
};

// Early, middle and late evoked shapes, in basis order.
inline constexpr std::array<EvokedShape, 3> TEMPORAL_BASIS = {{{0.3, 0.22}, {0.85, 0.35}, {1.6, 0.55}}};

struct TemporalBasis {
    // 3 x n over the n after-onset times: centred, orthonormalised in order; a shape that
    // vanishes after orthogonalisation is all zeros. Absent with fewer than 3 after-onset times.
    std::optional<Eigen::MatrixXd> basis;
    std::vector<bool> after;  // times >= 0
};

// The evoked shapes evaluated at the observed sample times (seconds relative to onset).
TemporalBasis temporal_basis(std::span<const double> times);

}  // namespace tavrin
