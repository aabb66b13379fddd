#pragma once

#include "core/json.hpp"
#include "simulation/simulation_batch.hpp"
#include "simulation/tools/simulate_options.hpp"

#include <filesystem>
#include <memory>
#include <vector>

namespace tavrin {

class Vocabulary;

// One simulated participant of a calibrated row: their calibration and model, and the search
// sessions the model served.
struct CalibratedParticipant {
    Json record;
    std::vector<SimulatedSession> sessions;
};

// Participant `participant` of the row (options.calibration must be set): calibration sessions
// in a research store under `scratch_dir` (a fresh folder the caller removes), the trained and
// promoted model, then the participant's search sessions, each window read by that model as a
// camera session reads it. Without a promoted model, or when the verified search refuses the
// model, nothing is searched: the record says why and the sessions count as abstentions.
// Everything follows from the row's seed, so a shard rebuilds exactly the same participant.
CalibratedParticipant run_calibrated_participant(const std::shared_ptr<const Vocabulary>& vocabulary, const SimulateOptions& options,
                                                 int participant, const std::filesystem::path& scratch_dir);

}  // namespace tavrin
