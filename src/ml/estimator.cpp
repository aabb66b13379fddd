/*
 * Supplies the default class decision of a binary classifier and the argument checks that
 * estimators run before computing.
 */
#include "ml/estimator.hpp"

namespace tavrin::ml {

Labels Classifier::predict(const Matrix& x) const {
    // Both comparisons are strict, so a decision value of exactly 0, or a probability of exactly
    // 0.5, gives class 0.
    if (has_decision_function()) return (decision_function(x).array() > 0.0).cast<int>();
    return (predict_proba(x).col(1).array() > 0.5).cast<int>();
}

Vector Classifier::decision_function(const Matrix&) const {
    throw Error("A " + type_name() + " has no decision function.");
}

void require_training_data(const Matrix& x, const Labels& y) {
    if (x.rows() == 0 || x.cols() == 0) throw InvalidArgument("Training data must have at least one row and one column.");
    if (y.size() != x.rows()) throw InvalidArgument("Training labels must have one entry per row.");
    if (((y.array() != 0) && (y.array() != 1)).any()) throw InvalidArgument("Training labels must be 0 or 1.");
    const auto positives = (y.array() == 1).count();
    // The labels are known to be 0 or 1 by now, so counting the ones is enough to detect a missing
    // class.
    if (positives == 0 || positives == y.size()) throw InvalidArgument("Training labels must contain both classes.");
    require_all_finite(x, "Training data");
}

void require_all_finite(const Matrix& x, const std::string& what) {
    // This rejects infinities as well as NaN.
    if (!x.allFinite()) throw InvalidArgument(what + " must be finite; impute missing values first.");
}

void require_columns(const Matrix& x, Eigen::Index expected, const std::string& type_name) {
    if (x.cols() != expected) {
        throw InvalidArgument("The " + type_name + " was fitted on " + std::to_string(expected) +
                              " columns but received " + std::to_string(x.cols()) + ".");
    }
}

}  // namespace tavrin::ml
