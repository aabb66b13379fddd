#pragma once

#include "inference/field/response_preparation.hpp"
#include "inference/inference_engine.hpp"
#include "inference/search_engine.hpp"
#include "signals/trial_response_encoder.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {

class Vocabulary;

// Everything a session may set on its engine. An absent value keeps the chosen engine's own
// default, so a simulation that names only the strategy, seed and budget gets stock engines.
struct EngineSetup {
    std::string strategy = "adaptive";
    std::uint64_t seed = 42;
    int max_probes = 60;
    std::optional<std::string> prior;
    std::optional<double> confidence_threshold;
    std::optional<double> exploration;
    std::optional<int> finalist_count;
    std::optional<int> finalist_repetitions;

    // Field search only.
    std::optional<double> separation_threshold;
    std::optional<double> alpha;
    std::optional<double> target_confidence;
    std::optional<bool> confirmation;
    std::optional<int> components;
    std::optional<FieldPreparation> field_preparation;
    std::optional<TrialResponseEncoder> encoder;

    // Verified search only: the participant model's planning profiles.
    std::optional<std::map<std::string, ChannelProfile>> channel_profiles;
};

// The one map from strategy to engine: "verified" the verified search, "field" the field search,
// any other name the Bayesian engine with that strategy (an unknown name fails there).
std::unique_ptr<SearchEngine> create_engine(const std::shared_ptr<const Vocabulary>& vocabulary, const EngineSetup& setup);

// A simulation's engine: the given seed and budget, every other setting at its default, and one
// component for the field search.
std::unique_ptr<SearchEngine> create_engine(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& strategy,
                                            std::uint64_t seed, int max_probes,
                                            FieldPreparation preparation = FieldPreparation::variance);

}  // namespace tavrin
