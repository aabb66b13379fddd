#pragma once

#include "ml/registry.hpp"

namespace tavrin {

// Everything a stored response model may contain: the model steps and the response ensemble.
ml::StepRegistry response_model_registry();

}  // namespace tavrin
