#pragma once

#include "contracts/probe.hpp"
#include "core/json.hpp"

#include <memory>
#include <string>

namespace tavrin {

class Vocabulary;

// The training labels of a labelled trial for a known target: `probe_kind` alone for control
// probes, else `label`, `semantic_label` and `letter_label` with only the probe's own channel
// set (recognition 1.0 or 0.0, the others the probe's relation to the target), then `probe_kind`.
Json trial_labels(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& target, const Probe& probe);

}  // namespace tavrin
