/*
 * Adds loaders for the two temporal transformers to the standard registry, so a stored pipeline
 * step with either name is rebuilt by that class's own load from the same reader.
 */
#include "models/model_step_registry.hpp"

#include "models/multiscale_temporal_features.hpp"
#include "models/temporal_features.hpp"

namespace tavrin {

ml::StepRegistry model_step_registry() {
    auto registry = ml::StepRegistry::standard();
    registry.add_transformer("temporal_features", [](ml::StateReader& reader) { return TemporalFeatures::load(reader); });
    registry.add_transformer("multiscale_temporal_features",
                             [](ml::StateReader& reader) { return MultiScaleTemporalFeatures::load(reader); });
    return registry;
}

}  // namespace tavrin
