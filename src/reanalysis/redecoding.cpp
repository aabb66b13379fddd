/*
 * Runs a stored session's trials through a newly created engine and builds a JSON record of what
 * the engine reports after each one. Session, vocabulary, setup and windows are prepared before
 * the loop, so a refusal there comes before any trial is replayed. For each trial the engine is
 * given the probe, then the response, and is then read for ranking, separation, confidence and
 * stage. Once it wants to stop, its commitment is kept and later trials are listed without being
 * observed. The record is returned, and saving it is left to the caller.
 */
#include "reanalysis/redecoding.hpp"

#include "config/brand.hpp"
#include "contracts/feature_layout.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/random.hpp"
#include "experiments/trial_observation.hpp"
#include "inference/field/field_inference_engine.hpp"
#include "inference/search_engine.hpp"
#include "reanalysis/derived_records.hpp"
#include "reanalysis/redecode_setup.hpp"
#include "reanalysis/stored_session.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"
#include "vision/face_tracker.hpp"

#include <algorithm>
#include <filesystem>

namespace tavrin {

namespace {

constexpr const char* kObserverNote =
    "Observer re-decoding: the engine was told each stored probe and its response, in the stored order, and chose "
    "no probe.";

// Holds one slot per session trial, in the same order, because the replay loop pairs windows and
// trials by index. An empty slot means the trial has no window. The description becomes the
// record's "source" entry.
struct SourceWindows {
    std::vector<std::optional<ResponseWindow>> windows;
    Json description;
};

SourceWindows source_windows(const StoredSession& session, WindowSource source) {
    SourceWindows out;
    Json description = Json::object();
    description["samples"] = window_source_name(source);
    // Stays null for the other two sources, so the key is present whichever one was used.
    description["reextraction"] = nullptr;
    if (source == WindowSource::stored_windows) {
        out.windows = stored_windows(session);
    } else if (source == WindowSource::stored_samples) {
        const std::vector<FeatureSample> samples = stored_recording_samples(session.folder);
        // Checked before cutting, so the caller learns that samples are absent instead of getting
        // a record full of unusable windows.
        if (samples.empty()) {
            throw Error("Session " + session.id + " kept no samples with a video; only its stored windows can be re-decoded.");
        }
        out.windows = recut_windows(session, samples);
    } else {
        // Only a re-extraction made with the current tracker and feature versions is used; an
        // older one is treated as not being there.
        const std::filesystem::path folder = current_reextraction_dir(session.folder);
        if (!std::filesystem::is_directory(folder)) {
            throw Error("Session " + session.id + " has no re-extraction with tracker " + std::string(TRACKER_VERSION) +
                        " yet; re-extract its video first.");
        }
        out.windows = recut_windows(session, read_sample_lines(folder / "feature_samples.jsonl"));
        description["reextraction"] = folder.filename().string();
    }
    out.description = std::move(description);
    return out;
}

// The field engine reports its own confidence. For other engines the score of the top-ranked word
// stands in, and an empty ranking gives no value.
std::optional<double> confidence_of(const SearchEngine& engine) {
    if (const auto* field = dynamic_cast<const FieldInferenceEngine*>(&engine)) return field->latest_confidence();
    const auto top = engine.ranking(1);
    return top.empty() ? std::nullopt : std::optional<double>(top.front().score);
}

// Reads the newest history entry; an empty history, or an entry without this key, gives null.
Json separation_of(const SearchEngine& engine) {
    if (engine.history().empty()) return nullptr;
    return engine.history().back().value("separation", Json(nullptr));
}

// Ranks count from 1, so the word at index 0 has rank 1. As many words are requested as there are
// candidates, so the target is found even far down. Null means that the session has no target or
// that the ranking does not contain it.
Json target_rank(const SearchEngine& engine, const Vocabulary& candidates, const std::optional<std::string>& target) {
    if (!target) return nullptr;
    const auto ranking = engine.ranking(static_cast<int>(candidates.size()));
    for (std::size_t i = 0; i < ranking.size(); ++i) {
        if (ranking[i].word == *target) return i + 1;
    }
    return nullptr;
}

// Asks a copy of the engine for its next probe; when that is the probe shown, the engine becomes
// the copy, exactly as if it had chosen. Otherwise it is told the probe.
bool present_stored_probe(std::unique_ptr<SearchEngine>& engine, const Probe& probe, bool ask) {
    if (ask) {
        // The choice is made on a copy because choosing may change an engine's state; when the
        // copy picks another probe it is dropped and the real engine is untouched. An engine that
        // returns no copy is simply told the probe.
        if (std::unique_ptr<SearchEngine> chooser = engine->copy()) {
            std::optional<Probe> choice;
            try {
                choice = chooser->select_next_probe();
            } catch (const Error&) {
                // An engine with nothing left to choose is told the probe like any other.
            }
            if (choice && *choice == probe) {
                // The old engine is destroyed here, so callers must not hold a reference or
                // pointer to it across this call.
                engine = std::move(chooser);
                return true;
            }
        }
    }
    engine->present(probe);
    return false;
}

// Collects the distinct flags in the order first seen and names at most four. Windows flagged (a,
// b) and (b, c) give "a, b, c". Empty slots are passed over, and if there is nothing else the text
// says there were no trials to decode.
std::string window_reason(const std::vector<std::optional<ResponseWindow>>& windows) {
    std::vector<std::string> flags;
    bool any_window = false;
    for (const auto& window : windows) {
        if (!window) continue;
        any_window = true;
        for (const auto& flag : window->flags) {
            if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(flag);
        }
    }
    if (!any_window) return "The session has no trials to decode.";
    std::string joined;
    for (std::size_t i = 0; i < flags.size() && i < 4; ++i) joined += (i ? ", " : "") + flags[i];
    return "Every response window was unusable (" + (joined.empty() ? std::string("no usable samples") : joined) +
           "); the engine was given no evidence and makes no prediction.";
}

}  // namespace

std::optional<Json> redecode_session(const ResearchStore& store, const Vocabulary& pack, const RedecodeRequest& request,
                                     const TrialProgress& progress, const std::atomic<bool>* cancel) {
    const StoredSession session = load_stored_session(store, request.session_id);
    const auto candidates = session_vocabulary(pack, session);
    const RedecodeSetup setup = redecode_setup(session, *candidates, request.strategy, request.model_id, store.data_dir());
    const SourceWindows source = source_windows(session, request.source);
    std::unique_ptr<SearchEngine> engine = create_engine(candidates, setup.engine);
    // The engine is asked for its own choice only under the session's strategy; under another one
    // it is told every probe it observes.
    const bool own_strategy = request.strategy == session.protocol.text("strategy");

    Json trials = Json::array();
    int observed = 0;
    int unusable = 0;
    int same_choice = 0;
    std::optional<int> stopped_after;
    Json commitment = nullptr;
    const int total = static_cast<int>(session.trials.size());
    for (int k = 0; k < total; ++k) {
        // Cancelling is noticed between trials, so a trial under way is finished first, and the
        // rows gathered so far are discarded.
        if (cancel && cancel->load()) return std::nullopt;
        const StoredTrial& trial = session.trials[static_cast<std::size_t>(k)];
        const std::optional<ResponseWindow>& window = source.windows[static_cast<std::size_t>(k)];
        Json row = Json::object();
        row["trial_index"] = trial.trial_index;
        row["probe"] = trial.probe.to_json();
        row["window_usable"] = window ? Json(window->valid) : Json(nullptr);
        row["window_flags"] = window ? Json(window->flags) : Json::array();
        // A missing window is not a refused one: the trial is still observed, with its stored
        // response and no window.
        const bool window_refused = window && !window->valid;
        std::string skipped;
        if (stopped_after) skipped = "engine_had_stopped";
        else if (window_refused) skipped = "unusable_window";
        // Null marks a trial the engine never received. False covers both a different choice and a
        // strategy that is not asked.
        Json chose_same = nullptr;
        if (skipped.empty()) {
            // The probe has to be presented before its response is observed. This call may also
            // replace the engine, which is why the lines below go through the pointer again.
            chose_same = present_stored_probe(engine, trial.probe, own_strategy);
            if (chose_same.get<bool>()) ++same_choice;
            // The model is used only where there is a window to read; otherwise the estimate
            // stored with the trial stands.
            const ResponseEstimate response =
                setup.model && window ? estimate_for(setup.model.get(), *window, trial.probe) : trial.response;
            observe_trial(*engine, trial.probe, window ? &*window : nullptr, response);
            ++observed;
        } else if (window_refused) {
            // This also counts refused windows after the stop, although those rows give
            // "engine_had_stopped" as their reason.
            ++unusable;
        }
        row["observed"] = skipped.empty();
        row["skipped"] = skipped.empty() ? Json(nullptr) : Json(skipped);
        row["engine_chose_this_probe"] = chose_same;
        // Read after the observation, so the row shows the state this trial led to. A skipped
        // trial gave the engine nothing, and its row repeats the state before it.
        row["ranking"] = ranking_json(engine->ranking(5));
        row["separation"] = separation_of(*engine);
        const auto confidence = confidence_of(*engine);
        row["confidence"] = confidence ? Json(*confidence) : Json(nullptr);
        row["stage"] = engine->stage();
        row["target_rank"] = target_rank(*engine, *candidates, session.target);
        row["session_ranking"] = trial.ranking;
        row["session_stage"] = trial.stage;
        // An engine is not asked about stopping until it has observed something. The commitment is
        // taken at the first stop and not updated afterwards: if all ten trials are usable and the
        // stop comes at the fourth, observed stays 4 and six rows are marked as skipped.
        if (!stopped_after && observed > 0 && engine->should_stop()) {
            stopped_after = trial.trial_index;
            commitment = engine->commit();
        }
        row["would_stop"] = stopped_after.has_value() && *stopped_after == trial.trial_index;
        // JSON has no NaN or infinity, so such numbers become null before the row is stored.
        trials.push_back(with_null_for_non_finite(row));
        if (progress) progress(k + 1, total);
    }
    const bool abstained = observed == 0;
    // An engine that never asked to stop commits on all it observed, while
    // would_commit_after_trial stays null to show the difference. Without any observed trial the
    // commitment stays null as well.
    if (!abstained && commitment.is_null()) commitment = engine->commit();

    Json record = Json::object();
    record["kind"] = "redecoding";
    record["record_id"] = random_hex_id();
    record["session_id"] = session.id;
    record["created"] = utc_now_text();
    record["observer"] = true;
    record["note"] = kObserverNote;
    record["strategy"] = request.strategy;
    record["settings"] = engine_setup_json(setup.engine);
    record["model"] = setup.model_id ? Json(*setup.model_id) : Json(nullptr);
    record["responses"] = setup.model ? "estimated from each window by the chosen model" : "as stored with each trial";
    record["baseline"] = setup.baseline;
    record["source"] = source.description;
    // The tracker version is given only for re-extracted samples, whose folder was picked by that
    // version.
    record["versions"] = Json{{"app_version", BRAND.version},
                              {"feature_version", std::string(FEATURE_VERSION)},
                              {"tracker_version", request.source == WindowSource::reextracted_samples ? Json(TRACKER_VERSION)
                                                                                                     : Json(nullptr)},
                              {"vocabulary_version", session.metadata.value("vocabulary_version", Json(nullptr))}};
    record["trial_count"] = total;
    record["observed_trials"] = observed;
    record["unusable_windows"] = unusable;
    // Under another strategy the engine was never asked, so null is stored; a 0 would read as if
    // it had disagreed each time.
    record["engine_chose_shown_probe"] = own_strategy ? Json(same_choice) : Json(nullptr);
    record["would_commit_after_trial"] = stopped_after ? Json(*stopped_after) : Json(nullptr);
    record["abstained"] = abstained;
    record["abstain_reason"] = abstained ? Json(window_reason(source.windows)) : Json(nullptr);
    record["commit"] = commitment;
    record["session"] = Json{{"strategy", session.protocol.text("strategy")},
                             {"result", session.result},
                             {"target", session.target ? Json(*session.target) : Json(nullptr)}};
    record["trials"] = std::move(trials);
    // The rows were cleaned one by one; this pass covers the rest of the record, such as the
    // commitment and the settings.
    return with_null_for_non_finite(record);
}

}  // namespace tavrin
