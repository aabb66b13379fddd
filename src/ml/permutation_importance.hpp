#pragma once

#include "ml/estimator.hpp"

#include <cstdint>

namespace tavrin::ml {

struct PermutationImportance {
    double baseline_score = 0.0;
    Vector mean_decrease;  // per column: baseline − score with that column shuffled, mean over repeats
    Vector std_decrease;   // per column: population standard deviation over repeats
    Matrix decreases;      // columns × repeats
};

// Shuffles one column at a time and measures the drop in balanced accuracy of a fitted
// classifier. Every column sees the same `repeats` row orders drawn from `seed`, so differences
// between columns are not differences in luck.
PermutationImportance permutation_importance(const Classifier& fitted, const Matrix& x, const Labels& y, int repeats,
                                             std::uint64_t seed);

}  // namespace tavrin::ml
