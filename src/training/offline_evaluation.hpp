#pragma once

#include "core/json.hpp"
#include "training/training_trial.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

// Grouped validation of calibration data with the fixed "logistic" baseline, independent of any
// trained model. `scheme` is "trial" (one seeded 25 % group split over trials), "session" (the most
// recent session held out) or "loso" (each session held out in turn); `channel` names the label
// field ("label", "semantic_label" or "letter_label").
Json evaluate_trials(const std::vector<TrainingTrial>& trials, const std::string& scheme = "session",
                     const std::string& channel = "label", std::uint64_t seed = 42);

// Retrains the baseline without each feature family (eyes, mouth, head, optical_flow, landmarks)
// with the most recent session held out.
Json run_feature_ablations(const std::vector<TrainingTrial>& trials, const std::string& channel = "label",
                           std::uint64_t seed = 42);

// The family of a summary feature name, tested in order: flow, eyes, mouth, head, else landmarks.
std::string feature_family(const std::string& name);

}  // namespace tavrin
