/*
 * Converts a class weighting to its saved name and back, and expands it into the per-row weights
 * of a training loss.
 */
#include "ml/class_weights.hpp"

#include "ml/state_io.hpp"

namespace tavrin::ml {

std::string class_weight_name(ClassWeight weight) { return weight == ClassWeight::Balanced ? "balanced" : "none"; }

ClassWeight class_weight_from_name(const std::string& name) {
    if (name == "balanced") return ClassWeight::Balanced;
    if (name == "none") return ClassWeight::None;
    fail_corrupted_state("unknown class weighting '" + name + "'");
}

Vector sample_weights(const Labels& y, ClassWeight weight) {
    if (weight == ClassWeight::None) return Vector::Ones(y.size());
    const double n = static_cast<double>(y.size());
    const double positives = static_cast<double>((y.array() == 1).count());
    // With 8 negatives and 2 positives, negatives weigh 10/16 = 0.625 and positives 10/4 = 2.5, so
    // each class totals 5. Both classes must occur, since each count is a divisor.
    const double negative_weight = n / (2.0 * (n - positives));
    const double positive_weight = n / (2.0 * positives);
    return (y.array() == 1).select(Vector::Constant(y.size(), positive_weight), Vector::Constant(y.size(), negative_weight));
}

}  // namespace tavrin::ml
