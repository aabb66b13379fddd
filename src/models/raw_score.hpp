#pragma once

#include "ml/estimator.hpp"

namespace tavrin {

// One real per row that rises with the positive class: the linear decision value where the
// estimator has one, else the log-odds of its positive-class probability clipped to
// [1e-06, 0.999999]. The trainer calibrates these values and the run-time model reads them.
ml::Vector raw_score(const ml::Classifier& estimator, const ml::Matrix& rows);

}  // namespace tavrin
