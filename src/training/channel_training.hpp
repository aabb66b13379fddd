#pragma once

#include "core/json.hpp"
#include "models/response_model.hpp"
#include "training/training_trial.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

using ProgressCallback = std::function<void(const std::string&)>;

// Session-separated partitions, in this order.
enum Partition { FIT = 0, SELECTION = 1, CALIBRATION = 2, TEST = 3 };
inline const std::array<std::string, 4> PARTITION_NAMES{"fit", "selection", "calibration", "test"};

// One labelled row of a channel: the trial and the partition of its session.
struct ChannelRow {
    const TrainingTrial* trial = nullptr;
    Partition partition = FIT;
};

struct ChannelOutcome {
    Json metrics;                        // the channel's training report
    std::optional<ChannelRecord> record;  // none when the channel is "insufficient"
};

// Selects, calibrates and tests one channel's classifier on strictly separate sessions, then
// measures a within-session shuffled-label null and permutation importance.
ChannelOutcome train_channel(const std::string& channel, const std::vector<ChannelRow>& rows, std::uint64_t seed,
                             int permutations, const ProgressCallback& progress);

}  // namespace tavrin
