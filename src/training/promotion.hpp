#pragma once

#include "core/json.hpp"
#include "models/response_model.hpp"
#include "training/training_trial.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tavrin {

struct PromotionDecision {
    bool promote = false;
    std::string reason;
};

// Whether a newly written model should replace the participant's active one: the first eligible
// model is promoted; later ones only when tested on a session the active model never saw and no
// eligible channel does worse there. Loading the active model may throw its integrity errors.
PromotionDecision decide_promotion(const std::filesystem::path& registry_dir, const Json& new_metrics,
                                   const std::map<std::string, ChannelRecord>& new_channels,
                                   const std::vector<const TrainingTrial*>& test_trials, const std::string& test_session);

// Writes active.json (two-space indentation) by atomic replacement.
void write_active_model(const std::filesystem::path& registry_dir, const std::string& model_id, const std::string& reason);

}  // namespace tavrin
