#pragma once

#include "contracts/feature_layout.hpp"
#include "contracts/feature_sample.hpp"
#include "contracts/response_window.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace tavrin {

struct WindowBuilderSettings {
    double max_seconds = 30.0;   // how far back the buffer reaches behind its newest sample
    double min_quality = 0.45;   // lowest sample quality that counts as usable
    int min_samples = 5;         // fewest usable samples needed on each side of the onset
    double max_gap_ms = 250.0;   // largest tolerated gap between samples and at the window's edges
    int feature_count = FEATURE_COUNT;
};

// Rolling buffer of the newest feature samples, from which a response window is cut around each
// stimulus onset. Appends (camera processing thread) and cuts (experiment worker) may run on
// different threads: one lock guards the buffer, and the numerical work of a cut runs on a copy.
class WindowBuilder {
public:
    explicit WindowBuilder(WindowBuilderSettings settings = {});

    // True when appended; false when refused because its capture time does not come after the
    // newest sample's (counted, and the newest sample is flagged "timestamp_discontinuity").
    // Throws InvalidArgument when the sample does not have feature_count values.
    bool add(FeatureSample sample);

    // The window [onset - baseline, onset + response] of the buffered samples, at their own
    // capture times. Throws InvalidArgument unless both durations are positive.
    ResponseWindow build(std::int64_t onset_ns, double baseline_ms = 500.0, double response_ms = 1500.0) const;

    void clear();

    // Copy of the buffer, taken under the lock.
    std::vector<FeatureSample> samples() const;
    std::size_t size() const;
    std::int64_t discontinuities() const;
    const WindowBuilderSettings& settings() const { return settings_; }

private:
    WindowBuilderSettings settings_;
    std::int64_t max_age_ns_ = 0;
    mutable std::recursive_mutex mutex_;
    std::deque<FeatureSample> samples_;
    std::int64_t discontinuities_ = 0;
};

}  // namespace tavrin
