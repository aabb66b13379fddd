#pragma once

#include "core/json.hpp"
#include "inference/field/response_preparation.hpp"
#include "simulation/synthetic_participant.hpp"
#include "simulation/window_session.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {

class SearchEngine;
class Vocabulary;

// Who answers the probes: the synthetic participant with one number per probe, scores that
// ignore the target, or a synthetic face watched by a simulated camera (response windows, the
// field strategy only).
enum class Responder { synthetic_participant, pure_noise, window_participant };

struct SimulationSettings {
    std::optional<std::string> target;  // drawn from the seed when absent
    std::string strategy = "adaptive";
    std::uint64_t seed = 42;
    int max_probes = 60;
    ParticipantSettings participant;
    WindowSessionSettings window;  // for the window participant
    Responder responder = Responder::synthetic_participant;
    FieldPreparation field_preparation = FieldPreparation::variance;  // the field search's
};

inline constexpr const char* SIMULATED_DATA_LABEL = "SIMULATED DATA";
// A run's participant is seeded with the run's seed plus this.
inline constexpr std::uint64_t PARTICIPANT_SEED_OFFSET = 104729;

// The target a run without a given target uses: it depends only on the seed and the vocabulary.
std::string simulation_target(const Vocabulary& vocabulary, std::uint64_t seed);

// The engine's commit result with the simulation's additions (`target`, `simulated`,
// `data_label`, `metrics`), for a search that has stopped.
Json scored_result(SearchEngine& engine, const Vocabulary& vocabulary, std::size_t target_index);

// Drives the engine until it says stop, answering every probe from the respondent.
void run_search(SearchEngine& engine, Respondent& respondent);

// One complete search against a synthetic respondent: the engine's commit result plus
// `target`, `simulated`, `data_label` and `metrics` (and `rejected_attempts` for windows).
Json run_simulation(const std::shared_ptr<const Vocabulary>& vocabulary, const SimulationSettings& settings = {});

}  // namespace tavrin
