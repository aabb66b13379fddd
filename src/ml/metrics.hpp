#pragma once

#include "ml/estimator.hpp"

namespace tavrin::ml {

// Mean of the per-class recalls over the classes present in `truth` (0 and 1); a class absent
// from `truth` is left out. Throws InvalidArgument on empty or mismatched inputs.
double balanced_accuracy(const Labels& truth, const Labels& predicted);

}  // namespace tavrin::ml
