#pragma once

#include "contracts/feature_sample.hpp"
#include "core/json.hpp"

#include <optional>
#include <span>
#include <vector>

namespace tavrin {

// How much each feature moves at rest, from a short recording taken before any stimulus. Gives
// the trial encoder a scale from the first trial on. Carries no target or response label.
struct IdleBaseline {
    std::optional<std::vector<double>> scale;  // one robust spread per feature, NaN where unusable
    int samples = 0;        // samples used
    double seconds = 0.0;   // span of the recording
    double quality = 0.0;   // median sample quality
    bool usable = false;

    // Fits from samples whose values have one entry per feature; with fewer than 15 such samples
    // nothing changes. Returns this baseline.
    IdleBaseline& fit(std::span<const FeatureSample> recording);

    Json report() const;
};

}  // namespace tavrin
