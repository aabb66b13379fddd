#pragma once

#include "core/json.hpp"
#include "reanalysis/trial_windows.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace tavrin {

class ResearchStore;
class Vocabulary;

struct RedecodeRequest {
    std::string session_id;
    std::string strategy = "field";
    std::optional<std::string> model_id;  // a personal model of the session's participant
    WindowSource source = WindowSource::stored_windows;
};

// Trials done and trials to do; called on the re-decoding thread.
using TrialProgress = std::function<void(int done, int total)>;

// Replays a stored session's accepted trials, in their order, through the requested engine as an
// observer: the engine is told each stored probe and its response and chooses none. Where the
// engine, asked on a copy of itself, would have chosen the very probe that was shown, it goes on
// from that choice, so the session's own strategy and settings retrace the session. The record
// holds, after every trial, the engine's ranking, separation, confidence and stage, the target's
// rank once the session revealed one, and beside it what the session had; then whether and after
// which trial the engine would have committed, and what. A trial whose window is unusable is not
// observed (as live); with no usable trial at all the engine abstains and the record says why.
// Nothing of the session changes. Returns nothing when cancelled.
std::optional<Json> redecode_session(const ResearchStore& store, const Vocabulary& pack, const RedecodeRequest& request,
                                     const TrialProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);

}  // namespace tavrin
