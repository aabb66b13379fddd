/*
 * Scores binary predictions by averaging, over the classes 0 and 1 that occur in the truth, the
 * share of each class's rows predicted as that class.
 */
#include "ml/metrics.hpp"

namespace tavrin::ml {

double balanced_accuracy(const Labels& truth, const Labels& predicted) {
    if (truth.size() == 0 || truth.size() != predicted.size()) {
        throw InvalidArgument("Balanced accuracy needs equally long, non-empty label vectors.");
    }
    double recall_sum = 0.0;
    int classes = 0;
    for (const int label : {0, 1}) {
        const auto members = (truth.array() == label);
        const auto count = members.count();
        if (count == 0) continue;
        // Truth 0,0,0,1 against prediction 0,0,1,1 gives recalls 2/3 and 1, hence 5/6.
        recall_sum += static_cast<double>((members && predicted.array() == label).count()) / static_cast<double>(count);
        ++classes;
    }
    if (classes == 0) throw InvalidArgument("Balanced accuracy needs labels 0 or 1.");
    return recall_sum / classes;
}

}  // namespace tavrin::ml
