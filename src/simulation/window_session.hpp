#pragma once

#include "signals/trial_response_encoder.hpp"
#include "simulation/window_participant.hpp"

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

// Drives the engine until it says stop, as a camera session does: each probe is presented until
// its window is usable (a recovery pause between attempts) and that window goes to
// observe_window. Returns the number of rejected attempts.
int run_window_search(SearchEngine& engine, WindowParticipant& participant, const WindowSessionSettings& settings);

}  // namespace tavrin
