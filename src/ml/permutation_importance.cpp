/*
 * Measures how much a fitted classifier relies on each column by scoring it again with that
 * column's values shuffled among the rows. The row orders are drawn first and reused for the
 * columns in turn. The drops from the unshuffled score are then summarised per column.
 */
#include "ml/permutation_importance.hpp"

#include "core/random.hpp"
#include "ml/metrics.hpp"

namespace tavrin::ml {

PermutationImportance permutation_importance(const Classifier& fitted, const Matrix& x, const Labels& y, int repeats,
                                             std::uint64_t seed) {
    if (repeats < 1) throw InvalidArgument("Permutation importance needs at least one repeat.");
    if (y.size() != x.rows() || x.rows() == 0) throw InvalidArgument("Permutation importance needs one label per row.");
    std::vector<std::vector<Eigen::Index>> orders;
    Random rng(seed);
    for (int r = 0; r < repeats; ++r) {
        const auto order = rng.permutation(static_cast<std::size_t>(x.rows()));
        orders.emplace_back(order.begin(), order.end());
    }
    PermutationImportance result;
    result.baseline_score = balanced_accuracy(y, fitted.predict(x));
    result.decreases.resize(x.cols(), repeats);
    Matrix shuffled = x;
    for (Eigen::Index column = 0; column < x.cols(); ++column) {
        for (int r = 0; r < repeats; ++r) {
            shuffled.col(column) = x.col(column)(orders[static_cast<std::size_t>(r)]);
            // Negative when the shuffled data scores better: 0.80 − 0.82 = −0.02.
            result.decreases(column, r) = result.baseline_score - balanced_accuracy(y, fitted.predict(shuffled));
        }
        // Restores the column so that the next one is shuffled alone.
        shuffled.col(column) = x.col(column);
    }
    result.mean_decrease = result.decreases.rowwise().mean();
    result.std_decrease = ((result.decreases.colwise() - result.mean_decrease).array().square().rowwise().mean()).sqrt().matrix();
    return result;
}

}  // namespace tavrin::ml
