#include "simulation/engine_factory.hpp"

#include "core/error.hpp"
#include "inference/field/field_inference_engine.hpp"
#include "inference/inference_engine.hpp"
#include "inference/verified_inference_engine.hpp"

namespace tavrin {

std::unique_ptr<SearchEngine> create_engine(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& strategy,
                                            std::uint64_t seed, int max_probes) {
    if (strategy == "verified") {
        VerifiedEngineSettings settings;
        settings.seed = seed;
        settings.max_probes = max_probes;
        return std::make_unique<VerifiedInferenceEngine>(vocabulary, std::move(settings));
    }
    if (strategy == "field") {
        FieldEngineSettings settings;
        settings.seed = seed;
        settings.max_probes = max_probes;
        settings.components = 1;
        return std::make_unique<FieldInferenceEngine>(vocabulary, std::move(settings));
    }
    EngineSettings settings;
    settings.strategy = strategy;
    settings.seed = seed;
    settings.max_probes = max_probes;
    return std::make_unique<InferenceEngine>(vocabulary, std::move(settings));
}

}  // namespace tavrin
