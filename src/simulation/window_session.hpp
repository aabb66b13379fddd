#pragma once

#include "signals/trial_response_encoder.hpp"
#include "simulation/window_participant.hpp"

#include <functional>

namespace tavrin {

class SearchEngine;

// How a simulated camera session treats the participant's windows (the field protocol's values).
struct WindowSessionSettings {
    WindowParticipantSettings participant;
    int idle_baseline_seconds = 10;   // resting recording before the first probe; 0 skips it
    double quality_threshold = 0.6;   // windows of lower quality are unusable
    int max_attempts = 5;             // presentations of one probe before its unusable window is passed on
};

// The encoder a camera session gives the field engine: with the idle baseline of a resting
// recording when that recording is usable, otherwise without one.
TrialResponseEncoder session_encoder(WindowParticipant& participant, int idle_baseline_seconds);

// One probe presented as a camera session presents it: again after a recovery pause while its
// window is unusable, up to the settings' attempts; the last window is returned either way.
// Adds the rejected attempts to `rejected`.
ResponseWindow measure_probe(WindowParticipant& participant, const Probe& probe, const WindowSessionSettings& settings,
                             int& rejected);

// What a session does with a measured window: the field search reads it, a model-read search
// reads the model's estimate of it.
using WindowObserver = std::function<void(const Probe&, const ResponseWindow&)>;

// Drives the engine until it says stop, each probe measured by measure_probe and its window
// handed to `observe`. Returns the number of rejected attempts.
int run_window_search(SearchEngine& engine, WindowParticipant& participant, const WindowSessionSettings& settings,
                      const WindowObserver& observe);
// The same with every window going to the engine's observe_window.
int run_window_search(SearchEngine& engine, WindowParticipant& participant, const WindowSessionSettings& settings);

}  // namespace tavrin
