/*
 * Learns a mean and a scale per column, then applies them to later matrices. Fitting must come
 * before transforming, or the state must come from a saved fitted scaler. Both vectors hold one
 * entry per training column, and the scale entries are used as divisors, so fitting and loading
 * both keep zero out of them.
 */
#include "ml/standard_scaler.hpp"

#include "ml/state_io.hpp"

#include <limits>

namespace tavrin::ml {

// Both input checks run before any member changes, so a rejected matrix leaves an earlier fit
// intact.
void StandardScaler::fit(const Matrix& x) {
    if (x.rows() == 0 || x.cols() == 0) throw InvalidArgument("The standard scaler needs at least one row and one column.");
    require_all_finite(x, "Scaler input");
    const double n = static_cast<double>(x.rows());
    mean_ = x.colwise().mean().transpose();
    const Vector variance = (x.rowwise() - mean_.transpose()).array().square().colwise().sum().transpose() / n;
    // A variance within rounding of zero is a constant column, whatever its magnitude.
    const double eps = std::numeric_limits<double>::epsilon();
    const Vector rounding = n * eps * variance.array() + (n * mean_.array() * eps).square();
    // Less-or-equal matters for an all-zero column, where variance and bound are both 0 and the
    // scale must become 1. A column holding 0 and 4 has mean 2 and variance 4, so its scale is 2
    // and the values map to -1 and 1.
    scale_ = (variance.array() <= rounding.array()).select(Vector::Ones(x.cols()), variance.array().sqrt().matrix());
    fitted_ = true;
}

Matrix StandardScaler::transform(const Matrix& x) const {
    if (!fitted_) throw NotFittedError(type_name());
    require_columns(x, mean_.size(), "standard scaler");
    return (x.rowwise() - mean_.transpose()).array().rowwise() / scale_.transpose().array();
}

void StandardScaler::save(StateWriter& writer) const {
    writer.put_bool("fitted", fitted_);
    // An unfitted scaler is saved as the flag alone, and load returns just as early.
    if (!fitted_) return;
    writer.put_matrix("mean", mean_);
    writer.put_matrix("scale", scale_);
}

std::unique_ptr<StandardScaler> StandardScaler::load(StateReader& reader) {
    auto scaler = std::make_unique<StandardScaler>();
    scaler->fitted_ = reader.get_bool("fitted");
    if (!scaler->fitted_) return scaler;
    const Matrix mean = reader.get_matrix("mean");
    if (mean.cols() != 1 || mean.rows() == 0) fail_corrupted_state("scaler mean");
    // The mean's row count fixes the shape the scale must have.
    const Matrix scale = reader.get_matrix("scale", mean.rows(), 1);
    if ((scale.array() <= 0.0).any()) fail_corrupted_state("scaler scale");
    scaler->mean_ = mean.col(0);
    scaler->scale_ = scale.col(0);
    return scaler;
}

}  // namespace tavrin::ml
