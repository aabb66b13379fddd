#pragma once

#include "simulation/simulation_run.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin {

struct SimulateOptions {
    SimulationSettings simulation;  // its seed is the first session's seed
    int words = 512;
    int sessions = 100;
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
std::string simulate_help(const std::string& program);

}  // namespace tavrin
