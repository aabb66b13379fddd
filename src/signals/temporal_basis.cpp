/*
 * Samples the Gaussian shapes at the times from onset on and makes the rows orthonormal by
 * Gram-Schmidt, so a plain dot product gives each coefficient.
 */
#include "signals/temporal_basis.hpp"

namespace tavrin {

TemporalBasis temporal_basis(std::span<const double> times) {
    TemporalBasis result;
    std::vector<double> after_times;
    result.after.reserve(times.size());
    for (const double time : times) {
        result.after.push_back(time >= 0.0);
        if (time >= 0.0) {
            after_times.push_back(time);
        }
    }
    if (after_times.size() < 3) {
        return result;
    }

    const Eigen::Map<const Eigen::RowVectorXd> t(after_times.data(), static_cast<Eigen::Index>(after_times.size()));
    Eigen::MatrixXd basis(static_cast<Eigen::Index>(TEMPORAL_BASIS.size()), t.size());
    for (Eigen::Index i = 0; i < basis.rows(); ++i) {
        const EvokedShape& shape = TEMPORAL_BASIS[static_cast<std::size_t>(i)];
        Eigen::RowVectorXd row = (-0.5 * ((t.array() - shape.peak_s) / shape.width_s).square()).exp().matrix();
        // Centring makes the coefficients blind to a constant offset. The earlier rows are centred
        // too, so subtracting them below keeps the mean at zero.
        row.array() -= row.mean();
        for (Eigen::Index j = 0; j < i; ++j) {
            row -= row.dot(basis.row(j)) * basis.row(j);
        }
        const double length = row.norm();
        // Guards the division: if all times are equal, for example, centring leaves nothing of the
        // row.
        if (length > 1e-9) {
            basis.row(i) = row / length;
        } else {
            basis.row(i).setZero();
        }
    }
    result.basis = std::move(basis);
    return result;
}

}  // namespace tavrin
