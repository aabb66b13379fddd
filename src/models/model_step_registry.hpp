#pragma once

#include "ml/registry.hpp"

namespace tavrin {

// The standard estimators plus the temporal transformers: what stored response models contain.
ml::StepRegistry model_step_registry();

}  // namespace tavrin
