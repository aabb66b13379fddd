#pragma once

#include <string>
#include <vector>

namespace tavrin {

// What the codebook says about one column of the trial table.
struct TrialColumn {
    std::string name;
    std::string description;
    std::string unit;                 // empty when the column has none
    std::string type;                 // "string", "integer", "number" or "boolean"
    std::vector<std::string> levels;  // the values a categorical column takes; empty otherwise
};

// Every column in table order: session, probe, the six phase onsets (monotonic and UTC), quality
// and exclusion, engine state, labels, target rank, then the encoder's response and nuisance values.
const std::vector<TrialColumn>& trial_column_specs();

// The presenter's phases, whose onsets have two columns each ("<phase>_onset_ns", "<phase>_onset_utc").
const std::vector<std::string>& trial_phase_names();

}  // namespace tavrin
