#pragma once

#include "simulation/simulation_run.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin {

// Sessions index, index + count, index + 2 count, ... of a row (0-based session numbers).
struct Shard {
    int index = 0;
    int count = 1;
};

// The calibrated path of window responses: each simulated participant first gives this many
// calibration sessions, a personal model is trained from them, and it serves up to
// `sessions_per_participant` consecutive sessions of the row.
struct CalibrationOptions {
    int sessions = 4;
    int sessions_per_participant = 10;
};

struct SimulateOptions {
    SimulationSettings simulation;  // its seed is the first session's seed
    std::optional<CalibrationOptions> calibration;  // strategies that read windows through a model
    int words = 512;
    int sessions = 100;
    std::optional<Shard> shard;
    std::vector<std::string> merge_paths;  // --merge: combine these shard reports, run nothing
    int threads = 2;
    std::optional<std::string> vocabulary_path;
    std::optional<std::string> json_path;
    bool force = false;
    bool help = false;
};

// A command line the tool refuses; it prints the usage and the sentence and exits with 2.
class SimulateUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "--option value" and "--option=value" are both accepted.
SimulateOptions parse_simulate_options(const std::vector<std::string>& arguments);
// The seeds this invocation runs: the row's, or its shard's share of them.
std::vector<std::uint64_t> session_seeds(const SimulateOptions& options);

// Calibrated rows: participant p holds sessions p K, ..., p K + K - 1 of the row (K sessions per
// participant, the last one possibly fewer), and a shard runs whole participants I, I + N, ...,
// so that each model is trained once.
int participant_count(const SimulateOptions& options);
std::vector<int> shard_participants(const SimulateOptions& options);
std::vector<std::uint64_t> participant_seeds(const SimulateOptions& options, int participant);
std::string simulate_help(const std::string& program);

}  // namespace tavrin
