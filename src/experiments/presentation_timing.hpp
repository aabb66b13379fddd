#pragma once

#include "core/json.hpp"

#include <vector>

namespace tavrin {

// How closely a run of trials kept to its requested timing, from the presenter's timing maps:
// `trials` and `phase_records` counted; `onset_error_ms` (probe paint − baseline paint − the
// baseline's requested duration) and, per phase, `duration_error_ms` (the next paint − this
// paint − the requested duration; the last phase ends at the trial's `finished_ns`), each as
// `count`, `median`, `p95` and `max`, null when there is nothing to measure. Self-paced phases
// have no requested duration and are not measured.
Json presentation_timing_summary(const std::vector<Json>& timings);

}  // namespace tavrin
