/*
 * Builds a complete stored evaluation session for tests, with a simulated participant in place of
 * a camera. For each trial the engine selects a probe, the participant answers with a window, the
 * store saves it, and the engine observes it before its ranking and stage are appended to the
 * session. Those stored values are what a later re-decoding can be compared with. The protocol's
 * seed drives the engine, the target and the participant.
 */
#pragma once

#include "core/json.hpp"
#include "experiments/protocol.hpp"
#include "experiments/session_setup.hpp"
#include "experiments/trial_observation.hpp"
#include "inference/search_engine.hpp"
#include "semantics/vocabulary.hpp"
#include "signals/quality_threshold.hpp"
#include "simulation/engine_factory.hpp"
#include "simulation/window_participant.hpp"
#include "storage/research_store.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace fixtures {

// Loaded on the first call and kept until the program ends, so all callers share one vocabulary
// and the returned reference stays valid.
inline const std::shared_ptr<const tavrin::Vocabulary>& shipped_pack() {
    static const std::shared_ptr<const tavrin::Vocabulary> pack = tavrin::Vocabulary::load();
    return pack;
}

// The field protocol of a short camera session whose responses need no resting recording.
inline tavrin::Protocol short_field_protocol(int max_probes = 36) {
    return tavrin::Protocol::from_dict(tavrin::Json{{"strategy", "field"},
                                                    {"max_probes", max_probes},
                                                    {"vocabulary_size", 64},
                                                    {"baseline_mode", "none"},
                                                    {"fresh_live_seed", false},
                                                    {"seed", 11}});
}

// A camera evaluation session of the window participant stored through a real store as the
// experiment worker stores one: every attempt's window saved, an unusable one repeated after a
// recovery pause, each accepted trial observed by the engine and appended as a "trial" event with
// the engine's ranking, then the commit and the reveal. Returns the session id.
inline std::string store_window_session(tavrin::ResearchStore& store, const std::string& participant,
                                        const tavrin::Protocol& protocol, double effect = 1.0) {
    using namespace tavrin;
    const auto candidates = shipped_pack()->subset(static_cast<std::size_t>(protocol.integer("vocabulary_size")));
    const auto seed = static_cast<std::uint64_t>(protocol.integer("seed"));
    const Json camera{{"source", "window participant"}, {"test_fixture", true}};
    const std::string id = store.create_session(participant, "evaluation", false,
                                                session_metadata(protocol, *candidates, seed, std::nullopt, camera));
    std::unique_ptr<SearchEngine> engine = create_engine(candidates, engine_setup(protocol, "evaluation", seed));
    // The modulo keeps any seed within the list, which must not be empty: seed 11 with 64
    // candidates picks index 11.
    const std::string target = candidates->words()[seed % candidates->size()];
    WindowParticipantSettings settings;
    settings.effect = effect;
    // The offset gives the participant a different seed from the engine's, while both still follow
    // from the protocol.
    WindowParticipant participant_face(candidates, target, seed + 104729, settings);
    // Counts attempts across the whole session, unlike the trial index. If trial 0 needs two
    // attempts, windows 0 and 1 are saved, trial 0 records attempt 1 and trial 1 starts at 2.
    std::int64_t attempt = 0;
    int valid = 0;
    for (int i = 0; i < protocol.integer("max_probes"); ++i) {
        const Probe probe = engine->select_next_probe();
        ResponseWindow window;
        for (;; ++attempt) {
            window = participant_face.present(probe);
            // Runs before the save and the validity check, so both see the window as the threshold
            // left it.
            apply_quality_threshold(window, protocol.real("quality_threshold"));
            store.save_window(id, attempt, window,
                              Json{{"probe_kind", probe.kind}, {"trial_index", i}, {"attempt_index", attempt}});
            if (window.valid) break;
            participant_face.recover();
        }
        // Must come before the payload is filled, because entropy, ranking and stage are meant to
        // be those after this trial.
        observe_trial(*engine, probe, &window, ResponseEstimate{});
        Json payload = Json::object();
        payload["trial_index"] = i;
        payload["attempt_index"] = attempt++;
        payload["probe"] = probe.to_json();
        payload["response"] = ResponseEstimate{}.to_json();
        payload["timing"] = Json{{"onset_ns", window.onset_ns}};
        payload["entropy"] = engine->entropy();
        payload["ranking"] = ranking_json(engine->ranking(5));
        payload["stage"] = engine->stage();
        payload["simulated"] = false;
        store.append_event(id, "trial", payload, window.onset_ns);
        ++valid;
        // Checked after the event is appended, so the trial that ends the session is also the last
        // one stored.
        if (engine->should_stop()) break;
    }
    Json result = engine->commit();
    result["simulated"] = false;
    result["valid_trials"] = valid;
    result["data_label"] = "CAMERA DATA";
    store.commit(id, result);
    store.reveal(id, target);
    return id;
}

}  // namespace fixtures
