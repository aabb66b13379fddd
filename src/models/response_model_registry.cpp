/*
 * Extends the model-step registry with a loader for the mixed ensemble, which is handed the
 * registry itself along with the reader.
 */
#include "models/response_model_registry.hpp"

#include "models/mixed_response_ensemble.hpp"
#include "models/model_step_registry.hpp"

namespace tavrin {

ml::StepRegistry response_model_registry() {
    auto registry = model_step_registry();
    registry.add_classifier("mixed_response_ensemble", [](ml::StateReader& reader, const ml::StepRegistry& self) {
        return MixedResponseEnsemble::load(reader, self);
    });
    return registry;
}

}  // namespace tavrin
