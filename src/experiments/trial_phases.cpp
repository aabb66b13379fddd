/*
 * Lays out a trial as an ordered list of screens with their durations, taking fixed times from the
 * protocol and two jittered ones from the caller's generator.
 */
#include "experiments/trial_phases.hpp"

#include "experiments/calibration_plan.hpp"
#include "experiments/protocol.hpp"

namespace tavrin {

namespace {

// The generator excludes its upper bound, hence the + 1: bounds of 800 and 1200 draw from 800 up
// to 1201 exclusive.
int uniform_inclusive(Random& rng, long long low, long long high) {
    return static_cast<int>(rng.integers(low, high + 1));
}

}  // namespace

std::vector<TrialPhase> trial_phases(const Protocol& protocol, const Probe& probe, Random& jitter) {
    const std::string instruction = stimulus_instruction(probe);
    std::optional<int> reading_ms;
    if (protocol.text("instruction_mode") != "self_paced") reading_ms = protocol.instruction_duration_ms(instruction);
    // Swapping this draw with the next would change both durations for the same generator state.
    const int baseline_ms = uniform_inclusive(jitter, protocol.integer("baseline_min_ms"), protocol.integer("baseline_max_ms"));
    const int isi_ms = uniform_inclusive(jitter, protocol.integer("isi_min_ms"), protocol.integer("isi_max_ms"));
    // The response time counts from probe onset, so the response screen gets only the remainder:
    // 3000 ms with a probe of 800 ms leaves 2200 ms.
    const int probe_ms = static_cast<int>(protocol.integer("probe_ms"));
    return {
        {"instruction", instruction, reading_ms},
        {"fixation", "+", static_cast<int>(protocol.integer("fixation_ms"))},
        {"baseline", "+", baseline_ms},
        {"probe", probe.text, probe_ms},
        {"response", "", static_cast<int>(protocol.integer("response_ms")) - probe_ms},
        {"isi", "", isi_ms},
    };
}

}  // namespace tavrin
