#pragma once

#include "training/training_trial.hpp"

#include <string>
#include <vector>

namespace tavrin {

class ResearchStore;

// The valid response windows of a participant's completed, non-simulated calibration sessions
// (modes calibration, letter_gradient, semantic_gradient, recognition; test fixtures skipped),
// oldest session first. A window file that does not sit directly in its session's folder fails
// with "Invalid response window path".
std::vector<TrainingTrial> load_training_trials(const ResearchStore& store, const std::string& participant_id);

}  // namespace tavrin
