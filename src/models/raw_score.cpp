/*
 * Gives one real per row, and clips column 1 of the probabilities so that the fallback log-odds
 * stay finite, within about ±13.8.
 */
#include "models/raw_score.hpp"

namespace tavrin {

ml::Vector raw_score(const ml::Classifier& estimator, const ml::Matrix& rows) {
    if (estimator.has_decision_function()) return estimator.decision_function(rows);
    const ml::Vector p = estimator.predict_proba(rows).col(1).cwiseMax(1e-06).cwiseMin(0.999999);
    return (p.array() / (1.0 - p.array())).log().matrix();
}

}  // namespace tavrin
