/*
 * Learns one median per column from the finite entries, then fills non-finite entries with it.
 * Fitting fixes the column count and the fill values; transforming only reads them, so new data
 * never shifts the medians.
 */
#include "ml/median_imputer.hpp"

#include "ml/state_io.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tavrin::ml {

double finite_median(const double* values, Eigen::Index count, Eigen::Index stride) {
    std::vector<double> finite;
    finite.reserve(static_cast<std::size_t>(count));
    for (Eigen::Index i = 0; i < count; ++i) {
        // The stride allows walking along a row as well as a column of a column-major matrix.
        const double value = values[i * stride];
        if (std::isfinite(value)) finite.push_back(value);
    }
    if (finite.empty()) return std::numeric_limits<double>::quiet_NaN();
    const auto middle = finite.size() / 2;
    // A full sort is unnecessary: this puts the upper middle value in place with nothing larger
    // before it, so the lower middle is the maximum of the front part. For 4, 1, 3, 2 these are 3
    // and 2, giving 2.5.
    std::nth_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(middle), finite.end());
    const double upper = finite[middle];
    if (finite.size() % 2 == 1) return upper;
    const double lower = *std::max_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(middle));
    // Adding half the gap avoids the overflow that summing two huge values of the same sign could
    // cause.
    return lower + (upper - lower) / 2.0;
}

void MedianImputer::fit(const Matrix& x) {
    if (x.rows() == 0 || x.cols() == 0) throw InvalidArgument("The median imputer needs at least one row and one column.");
    statistics_.resize(x.cols());
    for (Eigen::Index j = 0; j < x.cols(); ++j) {
        const double median = finite_median(x.col(j).data(), x.rows());
        // A column without finite entries has a NaN median; storing 0 keeps the filled output
        // finite.
        statistics_[j] = std::isfinite(median) ? median : 0.0;
    }
    fitted_ = true;
}

Matrix MedianImputer::transform(const Matrix& x) const {
    if (!fitted_) throw NotFittedError(type_name());
    require_columns(x, statistics_.size(), "median imputer");
    // Infinities are replaced along with NaN, matching what the median ignored.
    const auto missing = !x.array().isFinite();
    return missing.select(statistics_.transpose().replicate(x.rows(), 1), x);
}

void MedianImputer::save(StateWriter& writer) const {
    writer.put_bool("fitted", fitted_);
    if (fitted_) writer.put_matrix("statistics", statistics_);
}

std::unique_ptr<MedianImputer> MedianImputer::load(StateReader& reader) {
    auto imputer = std::make_unique<MedianImputer>();
    imputer->fitted_ = reader.get_bool("fitted");
    if (imputer->fitted_) {
        const Matrix statistics = reader.get_matrix("statistics");
        if (statistics.cols() != 1 || statistics.rows() == 0 || !statistics.allFinite()) fail_corrupted_state("imputer statistics");
        imputer->statistics_ = statistics.col(0);
    }
    return imputer;
}

}  // namespace tavrin::ml
