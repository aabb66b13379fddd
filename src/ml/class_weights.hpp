#pragma once

#include "ml/estimator.hpp"

#include <string>

namespace tavrin::ml {

enum class ClassWeight { None, Balanced };

std::string class_weight_name(ClassWeight weight);
ClassWeight class_weight_from_name(const std::string& name);

// Per-row weights: 1 for None; n / (2 · n_class) of the row's class for Balanced.
Vector sample_weights(const Labels& y, ClassWeight weight);

}  // namespace tavrin::ml
