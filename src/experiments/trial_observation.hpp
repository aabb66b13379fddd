#pragma once

#include "contracts/probe.hpp"
#include "contracts/response_estimate.hpp"
#include "contracts/response_window.hpp"

#include <cstdint>

namespace tavrin {

class Protocol;
class ResponseModelBase;
class SearchEngine;
class WindowBuilder;

// How a session turns a measured trial into evidence; the live worker and the re-analysis of a
// stored session share it, so a replayed trial reaches an engine exactly as it did live.

// The protocol's window around an onset: baseline_min_ms before it, response_ms after it, under
// the protocol's quality threshold.
ResponseWindow protocol_window(const WindowBuilder& builder, const Protocol& protocol, std::int64_t onset_ns);

// What the participant's model reads from a usable window; the neutral estimate without a model.
ResponseEstimate estimate_for(const ResponseModelBase* model, const ResponseWindow& window, const Probe& probe);

// A window goes to an engine that reads windows; otherwise its one-number estimate does.
void observe_trial(SearchEngine& engine, const Probe& probe, const ResponseWindow* window,
                   const ResponseEstimate& response);

}  // namespace tavrin
