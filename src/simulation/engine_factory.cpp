/*
 * Builds the search engine that a strategy name selects. Each branch starts from its own settings
 * with their defaults, writes the setup's values over them and moves the result into the engine,
 * so an option that a branch does not read has no effect there. The overload with separate
 * arguments only fills in a setup and calls the other one, which keeps the choice of engine in one
 * place.
 */
#include "simulation/engine_factory.hpp"

#include "inference/field/field_inference_engine.hpp"
#include "inference/inference_engine.hpp"
#include "inference/verified_inference_engine.hpp"

namespace tavrin {

namespace {

template <typename T>
void apply(const std::optional<T>& value, T& target) {
    // An empty optional leaves the target alone, so the default it already holds survives.
    if (value) target = *value;
}

// The settings every engine shares, over whichever defaults `settings` starts from.
void apply_common(const EngineSetup& setup, EngineSettings& settings) {
    // These three are plain values in the setup, so they replace the engine's defaults every time.
    settings.strategy = setup.strategy;
    settings.seed = setup.seed;
    settings.max_probes = setup.max_probes;
    apply(setup.prior, settings.prior);
    apply(setup.confidence_threshold, settings.confidence_threshold);
    apply(setup.exploration, settings.exploration);
    apply(setup.finalist_count, settings.finalist_count);
    apply(setup.finalist_repetitions, settings.finalist_repetitions);
}

}  // namespace

std::unique_ptr<SearchEngine> create_engine(const std::shared_ptr<const Vocabulary>& vocabulary, const EngineSetup& setup) {
    if (setup.strategy == "verified") {
        VerifiedEngineSettings settings;
        apply_common(setup, settings);
        settings.planning_profiles = setup.channel_profiles;
        return std::make_unique<VerifiedInferenceEngine>(vocabulary, std::move(settings));
    }
    if (setup.strategy == "field") {
        // The field search has no temperature or exploration of its own; it reads what it knows.
        FieldEngineSettings settings;
        // The shared helper is not used here, so a confidence_threshold in the setup is ignored
        // too.
        settings.seed = setup.seed;
        settings.max_probes = setup.max_probes;
        apply(setup.prior, settings.prior);
        apply(setup.finalist_count, settings.finalist_count);
        apply(setup.finalist_repetitions, settings.finalist_repetitions);
        apply(setup.separation_threshold, settings.separation_threshold);
        apply(setup.alpha, settings.alpha);
        apply(setup.target_confidence, settings.target_confidence);
        apply(setup.confirmation, settings.confirmation);
        apply(setup.components, settings.components);
        apply(setup.field_preparation, settings.preparation);
        // Assigned directly rather than through apply, so an absent encoder is passed on as
        // absent.
        settings.encoder = setup.encoder;
        return std::make_unique<FieldInferenceEngine>(vocabulary, std::move(settings));
    }
    // All remaining names, "adaptive" included, arrive here and travel on in settings.strategy.
    EngineSettings settings;
    apply_common(setup, settings);
    return std::make_unique<InferenceEngine>(vocabulary, std::move(settings));
}

std::unique_ptr<SearchEngine> create_engine(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& strategy,
                                            std::uint64_t seed, int max_probes, FieldPreparation preparation) {
    EngineSetup setup;
    setup.strategy = strategy;
    setup.seed = seed;
    setup.max_probes = max_probes;
    // Only the field branch reads this and the preparation; with other strategies both are
    // ignored.
    setup.components = 1;
    setup.field_preparation = preparation;
    return create_engine(vocabulary, setup);
}

}  // namespace tavrin
