/*
 * Builds two complete sessions with known contents through calls on a ResearchStore. In
 * camera_session an attempt counter places each try on a synthetic time line, and the helpers
 * supply the timing, probe and window that go into window files and events. Its loop also gathers
 * the history, which field_result turns into the committed result once the sample and frame files
 * are written. simulated_session stores events and a result only. Fixed formulas and a fixed seed
 * let a test work out what to expect.
 */
#pragma once

// Sessions written into a real store as the worker and the camera page write them, for the
// export tests: a 160-probe camera session of the field search (windows, sample chunk, frame
// ledger, rejected attempts, a pause, commit and reveal) and a short simulated session.

#include "contracts/feature_layout.hpp"
#include "core/json.hpp"
#include "core/npz.hpp"
#include "signals/channel_groups.hpp"
#include "storage/research_store.hpp"
#include "storage/window_file.hpp"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fixtures {

using tavrin::Json;

// Monotonic time of the first trial: early enough that the commit and reveal, stamped with the
// real clock, come after the whole synthetic session.
inline constexpr std::int64_t kStartNs = 10'000'000'000;
// Distance between the starts of two attempts. timing_at ends an attempt 3.2 s after its start,
// which leaves 0.3 s for the pause and resume events of a rejected one.
inline constexpr std::int64_t kTrialNs = 3'500'000'000;
// With 160 trials the rejections come at indices 39, 79, 119 and 159, so the attempts are numbered
// 0 to 163.
inline constexpr int kRejectedEvery = 40;  // one rejected attempt before every 40th trial

// What camera_session stored, for comparison with an export. Its loop counts trials and rejected,
// write_samples_and_frames sets samples and frames, and the saved windows number trials plus
// rejected.
struct CameraSession {
    std::string id;
    int trials = 0;
    int rejected = 0;
    std::size_t samples = 0;
    std::size_t frames = 0;
    std::string target;
};

inline Json phase_record(const std::string& phase, std::int64_t paint_ns) {
    return Json{{"phase", phase}, {"requested_ns", paint_ns - 1'000'000}, {"paint_ns", paint_ns}};
}

// Six painted phases; the probe's paint time is the onset.
inline Json timing_at(std::int64_t start_ns) {
    Json phases = Json::array();
    // Nanoseconds from the attempt's start. Rounding to microseconds would lose the last digits
    // 123, 456 and 789, so they show whether a time stayed an exact integer.
    const std::vector<std::pair<std::string, std::int64_t>> offsets = {
        {"instruction", 0}, {"fixation", 1'000'000'123}, {"baseline", 1'500'000'456}, {"probe", 2'000'000'789},
        {"response", 2'100'001'000}, {"isi", 2'800'002'000}};
    for (const auto& [phase, offset] : offsets) phases.push_back(phase_record(phase, start_ns + offset));
    // The onset repeats the probe offset from the list, so the two must change together. The first
    // attempt has its onset at 12,000,000,789 ns.
    return Json{{"onset_ns", start_ns + 2'000'000'789}, {"phases", phases}, {"finished_ns", start_ns + 3'200'000'000},
                {"clock", "steady_clock"}, {"onset_method", "GUI paint submission; physical display delay unmeasured"}};
}

// Fills a valid window with standard normal noise; the caller lowers quality and sets flags for a
// rejected one. The generator is shared by reference, so adding or dropping a call changes the
// windows that come after it.
inline tavrin::ResponseWindow window_at(std::int64_t onset_ns, std::mt19937& random) {
    const std::size_t width = tavrin::FEATURE_NAMES.size();
    const int rows = 60;
    tavrin::ResponseWindow window;
    window.onset_ns = onset_ns;
    window.series = tavrin::MatrixXfR(rows, static_cast<Eigen::Index>(width));
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int r = 0; r < rows; ++r) {
        // Relative to the onset: 60 rows run from -0.5 to 1.86, and row 13, at 0.02, is the first
        // one after it.
        window.times.push_back(-0.5 + 0.04 * r);
        for (std::size_t c = 0; c < width; ++c) window.series(r, static_cast<Eigen::Index>(c)) = noise(random);
    }
    window.baseline.assign(width, 0.0f);
    // Four summary values per feature, left at zero and not computed from the noise in series.
    window.vector.assign(width * 4, 0.0f);
    window.quality = 0.9;
    window.valid = true;
    return window;
}

// Cycles through words, which must not be empty because its size is the divisor. A recognition
// probe shows the fixed text WORD and keeps the actual word in value: with the six camera words, i
// = 3 gives WORD and cloud, while i = 4 is semantic with =sum in both.
inline Json probe_json(int i, const std::vector<std::string>& words) {
    const std::string word = words[static_cast<std::size_t>(i) % words.size()];
    return Json{{"kind", i % 3 == 0 ? "recognition" : "semantic"}, {"text", i % 3 == 0 ? "WORD" : word},
                {"value", word}, {"position", nullptr}, {"contrast", nullptr}};
}

// Writes straight into the session folder and then records both counts in session. The 600 rows
// span about 20 s, so in a default session they reach only into the sixth attempt, which starts at
// 17.5 s.
inline void write_samples_and_frames(const std::filesystem::path& folder, CameraSession& session) {
    const std::size_t width = tavrin::FEATURE_NAMES.size();
    const std::size_t count = 600;
    std::vector<std::int64_t> capture(count);
    std::vector<float> values(count * width);
    std::ofstream ledger(folder / "frame_timestamps.jsonl");
    for (std::size_t i = 0; i < count; ++i) {
        capture[i] = kStartNs + static_cast<std::int64_t>(i) * 33'333'333 + 17;
        // Each value encodes its place: row 12, column 7 holds 12.007, so a shifted row or column
        // is visible.
        for (std::size_t c = 0; c < width; ++c) values[i * width + c] = static_cast<float>(i) + 0.001f * static_cast<float>(c);
        // The ledger time lies 5 ms before the sample's time and the sequence runs 3 ahead of the
        // index, so mixing up these fields gives different numbers.
        ledger << tavrin::dump_compact(Json{{"video_index", i}, {"capture_ns", capture[i] - 5'000'000},
                                            {"capture_sequence", i + 3}, {"source_pts_ms", nullptr}})
               << "\n";
    }
    // Row 1, column 5, otherwise 1.005, becomes the single missing value of the chunk.
    values[width + 5] = std::nanf("");
    tavrin::write_npz(folder / "signals_00000.npz",
                      {{"capture_ns", tavrin::NpyArray::from(capture, {count})},
                       {"values", tavrin::NpyArray::from(values, {count, width})}});
    session.samples = count;
    session.frames = count;
}

// Only the prediction, the history, the trial counts and confidence_history follow the arguments.
// The other figures are constants, so confidence_reached is 0.93456789 whatever the history holds.
inline Json field_result(const std::vector<Json>& history, const std::string& prediction) {
    Json confidence = Json::array();
    // One point per 8 trials: 160 trials give 20 points, from 0.524 to 0.98, and fewer than 8 give
    // an empty list.
    for (std::size_t i = 8; i <= history.size(); i += 8) confidence.push_back(Json{{"trial", i}, {"confidence", 0.5 + 0.003 * i}});
    return Json{{"prediction", prediction},
                {"confidence_reached", 0.93456789},
                {"confidence_target", 0.9},
                {"confidence_detail", {{"p_value", 0.0038961}, {"signal_probability", 0.98765}}},
                {"confidence_history", confidence},
                {"ranking", Json::array({Json{{"word", prediction}, {"score", 0.61}}})},
                {"confirmation", {{"passed", true}, {"p_value", 0.0004998}}},
                {"checks", {{"confidence", true}, {"confirmation", true}, {"agreement", true}}},
                {"failed_checks", Json::array()},
                {"status", "Reported at 93.5% confidence (target 90%)"},
                {"trials", history.size()},
                {"history", history},
                {"simulated", false},
                {"valid_trials", history.size()},
                {"data_label", "CAMERA DATA"}};
}

// A blind-style evaluation session of the field search over 160 probes; the target is revealed
// after the commit and leads the ranking from trial 100 on.
inline CameraSession camera_session(tavrin::ResearchStore& store, const std::string& participant, int trials = 160) {
    // Spreadsheet programs take a leading equals sign, as in =sum, for a formula. The entropy
    // below uses ln 6 for the length of this list, so a longer or shorter list needs that number
    // changed.
    const std::vector<std::string> words = {"apple", "river", "stone", "cloud", "=sum", "garden"};
    Json metadata = Json{{"app_version", "0.4.1"},
                         {"protocol", {{"strategy", "field"}, {"max_probes", trials}}},
                         {"candidate_words", words},
                         {"candidate_count", words.size()},
                         {"camera", {{"nominal_fps", 30.0}, {"source", "synthetic fixture"}}}};
    CameraSession session;
    session.target = "river";
    session.id = store.create_session(participant, "evaluation", false, metadata);
    std::mt19937 random(7);
    std::vector<Json> history;
    // Counts every try, rejected ones included, and sets start time and window number; i counts
    // accepted trials. At i = 39 the rejected try is attempt 39 and the accepted one attempt 40,
    // so trial 40 is attempt 41.
    int attempt = 0;
    for (int i = 0; i < trials; ++i) {
        const std::int64_t start = kStartNs + static_cast<std::int64_t>(attempt) * kTrialNs;
        const Json probe = probe_json(i, words);
        // The rejected try has the same probe and trial_index as the accepted one after it, so
        // only attempt_index tells their windows apart.
        if (i % kRejectedEvery == kRejectedEvery - 1) {
            const Json timing = timing_at(start);
            tavrin::ResponseWindow weak = window_at(timing["onset_ns"].get<std::int64_t>(), random);
            weak.quality = 0.3;
            weak.valid = false;
            weak.flags = {"below_protocol_quality_threshold"};
            store.save_window(session.id, attempt, weak, Json{{"probe_kind", probe["kind"]}, {"trial_index", i}, {"attempt_index", attempt}});
            store.append_event(session.id, "trial_rejected",
                               Json{{"trial_index", i}, {"attempt_index", attempt}, {"probe", probe}, {"timing", timing},
                                    {"reason", "This probe could not be measured reliably (below protocol quality threshold)."},
                                    {"valid", false}, {"quality", 0.3}, {"flags", {"below_protocol_quality_threshold"}}},
                               timing["onset_ns"].get<std::int64_t>());
            // Paused at 3.3 s and resumed at 3.4 s from the attempt's start: after it finished at
            // 3.2 s and before the next begins at 3.5 s.
            store.append_event(session.id, "session_paused", Json{{"reason", "Waiting for a usable camera signal."}},
                               start + kTrialNs - 200'000'000);
            store.append_event(session.id, "session_resumed", Json{{"fresh_baseline_required", true}}, start + kTrialNs - 100'000'000);
            ++attempt;
            ++session.rejected;
        }
        // Computed again because a rejection has moved attempt on by one; the earlier start would
        // put both tries at the same time.
        const std::int64_t trial_start = kStartNs + static_cast<std::int64_t>(attempt) * kTrialNs;
        const Json timing = timing_at(trial_start);
        const std::int64_t onset = timing["onset_ns"].get<std::int64_t>();
        store.save_window(session.id, attempt, window_at(onset, random),
                          Json{{"probe_kind", probe["kind"]}, {"trial_index", i}, {"attempt_index", attempt}});
        const std::string leader = i >= 100 ? session.target : "apple";
        const Json ranking = Json::array({Json{{"word", leader}, {"score", 0.4}}, Json{{"word", "stone"}, {"score", 0.2}},
                                          Json{{"word", i >= 100 ? "apple" : "cloud"}, {"score", 0.1}}});
        // Falls in a straight line from ln 6 = 1.792, an even spread over six words, to 0.652 at i
        // = 159. Beyond i = 250 it would turn negative.
        const double entropy = std::log(6.0) * (1.0 - 0.004 * i);
        store.append_event(session.id, "trial",
                           Json{{"trial_index", i}, {"attempt_index", attempt}, {"probe", probe},
                                {"response", {{"recognition_score", 0.5}, {"semantic_score", 0.5}, {"quality", 0.9},
                                              {"uncertainty", 0.0}, {"calibrated", false}, {"letter_score", 0.5}}},
                                {"timing", timing}, {"entropy", entropy}, {"ranking", ranking},
                                {"stage", i < 142 ? "SEMANTIC_SEARCH" : "INDEPENDENT_CONFIRMATION"}, {"simulated", false}},
                           onset);
        // This trial still gets a normal event and a valid window. Only its history entry, index
        // 18 because the history counts from 1, tells that it was excluded.
        const bool excluded = i == 17;
        // In the history the move to confirmation shows in phase, 142 discovery entries and then
        // 18, while stage stays the same; in the events it is stage that changes.
        history.push_back(Json{{"index", i + 1}, {"probe", probe}, {"quality", 0.9 - 0.001 * i}, {"accepted", !excluded},
                               {"excluded_reason", excluded ? Json("response_rejected_by_decoder") : Json(nullptr)},
                               {"entropy", entropy}, {"entropy_before", entropy + 0.004},
                               {"separation", 0.02 * i}, {"stage", "SEMANTIC_SEARCH"},
                               {"phase", i < 142 ? "discovery" : "confirmation"}, {"selection_ms", 1.25}});
        ++attempt;
        ++session.trials;
    }
    write_samples_and_frames(store.session_dir(session.id), session);
    store.commit(session.id, field_result(history, session.target));
    store.reveal(session.id, session.target);
    return session;
}

// A simulated session of a Bayesian strategy: a probe onset only, ten-word rankings in the
// engine history, no windows or samples, target private.
inline std::string simulated_session(tavrin::ResearchStore& store, const std::string& participant, int trials = 12) {
    // With three words and a recognition probe at every third index, the recognition probes all
    // carry apple.
    const std::vector<std::string> words = {"apple", "river", "stone"};
    const std::string id = store.create_session(
        participant, "blind", true,
        Json{{"protocol", {{"strategy", "adaptive"}}}, {"candidate_words", words}, {"candidate_count", words.size()}});
    Json history = Json::array();
    for (int i = 0; i < trials; ++i) {
        const Json probe = probe_json(i, words);
        const std::int64_t onset = kStartNs + i * 1'000'000;
        store.append_event(id, "trial",
                           Json{{"trial_index", i}, {"attempt_index", i}, {"probe", probe},
                                {"response", {{"recognition_score", 0.7}, {"semantic_score", -0.25}, {"quality", 1.0},
                                              {"uncertainty", 0.0}, {"calibrated", true}, {"letter_score", 0.5}}},
                                {"timing", {{"onset_ns", onset}, {"simulated", true}}}, {"entropy", 1.0 - 0.01 * i},
                                {"ranking", Json::array({Json{{"word", "stone"}, {"score", 0.5}}})}, {"stage", "SEARCH"},
                                {"simulated", true}},
                           onset);
        // The event names just the leading word, so the full ranking, with scores adding up to 1,
        // is found in the history alone.
        history.push_back(Json{{"index", i + 1}, {"entropy", 1.0 - 0.01 * i}, {"entropy_before", 1.0},
                               {"ranking", Json::array({Json{{"word", "stone"}, {"score", 0.5}}, Json{{"word", "apple"}, {"score", 0.3}},
                                                        Json{{"word", "river"}, {"score", 0.2}}})},
                               {"excluded_reason", nullptr}, {"selection_ms", 0.5}, {"stage", "SEARCH"}});
    }
    // A null prediction and no reveal: the session ends with neither a guess nor a known target.
    store.commit(id, Json{{"prediction", nullptr}, {"trials", trials}, {"history", history}, {"simulated", true},
                          {"data_label", "SIMULATED DATA"}});
    return id;
}

}  // namespace fixtures
