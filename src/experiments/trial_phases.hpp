#pragma once

#include "contracts/probe.hpp"
#include "core/random.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavrin {

class Protocol;

// One timed screen of a trial; no duration means the participant ends it (self-paced instruction).
struct TrialPhase {
    std::string name;
    std::string text;
    std::optional<int> duration_ms;
};

// Instruction, fixation, jittered baseline, probe, rest of the response, jittered inter-stimulus
// interval. The baseline jitter is drawn before the interval's, both inclusive of their bounds.
std::vector<TrialPhase> trial_phases(const Protocol& protocol, const Probe& probe, Random& jitter);

}  // namespace tavrin
