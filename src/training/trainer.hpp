#pragma once

#include "core/json.hpp"
#include "training/channel_training.hpp"
#include "training/training_trial.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tavrin {

// Turns a participant's calibration trials into a personal response model in their registry
// (output_dir = models/{participant}) and decides whether it becomes the active model.
class Trainer {
public:
    explicit Trainer(std::uint64_t seed = 42, int permutations = 49);

    // A result map: status "complete" with artifact, model_id, metrics, promotion,
    // promotion_reason and split; or status "insufficient" with its reason. Duplicate trial ids,
    // two participants or a failed active-model load are errors.
    Json train(const std::vector<TrainingTrial>& trials, const std::filesystem::path& output_dir,
               const ProgressCallback& progress = nullptr) const;

    std::uint64_t seed() const { return seed_; }
    int permutations() const { return permutations_; }

private:
    std::uint64_t seed_;
    int permutations_;
};

}  // namespace tavrin
