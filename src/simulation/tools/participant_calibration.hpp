#pragma once

#include "core/json.hpp"
#include "simulation/window_participant.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace tavrin {

class Protocol;
class ResponseModelBase;
class Vocabulary;

// What a person's calibration left: the record for the report and the model the registry
// promoted, if any.
struct CalibrationOutcome {
    Json record;
    std::shared_ptr<const ResponseModelBase> model;  // null when no model was promoted
};

// The protocol's presentation phases as the simulated presenter runs them.
PresenterTiming presenter_timing(const Protocol& protocol);

// The protocol a participant calibrates with before searching with `search`: the same protocol,
// since a model serves only the protocol version it was trained on, with the built-in
// calibration protocol's probe budget (whole calibration blocks).
Protocol calibration_protocol(const Protocol& search);

// `person` is the simulated participant: the same face (its identity seed) in every session.
// Records one calibration session per seed as a camera calibration session with `protocol`
// records it (labelled blocks of the calibration plan, a new target every block, every window stored with its
// labels) into a research store in `data_dir`, trains the person's model with the trainer's
// defaults into the store's model registry and applies its promotion rule. `data_dir` must be a
// fresh folder that the caller removes.
CalibrationOutcome calibrate_person(const std::shared_ptr<const Vocabulary>& vocabulary, const WindowParticipantSettings& person,
                                    const Protocol& protocol, const std::vector<std::uint64_t>& session_seeds,
                                    const std::filesystem::path& data_dir);

}  // namespace tavrin
