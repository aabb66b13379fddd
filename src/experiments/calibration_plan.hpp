#pragma once

#include "contracts/probe.hpp"
#include "core/random.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tavrin {

class Vocabulary;

// One labelled block for a known target: recognition, letter-level and meaning-level probes with
// related and unrelated examples, two neutral probes, shuffled without immediate repeats.
class CalibrationPlan {
public:
    static constexpr std::size_t block_size = 48;

    // All draws come from `rng`, in a fixed order, whatever the mode. Modes "recognition",
    // "letter_gradient" and "semantic_gradient" keep one channel; any other mode keeps all three.
    CalibrationPlan(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& target, Random& rng,
                    const std::string& mode = "calibration");

    const std::vector<Probe>& probes() const { return probes_; }

private:
    std::vector<Probe> probes_;
};

// The one-line question shown before a probe of this kind.
std::string stimulus_instruction(const Probe& probe);

}  // namespace tavrin
