/*
 * Flattens one stored session into table rows whose cells line up with the shared column list.
 * Session record, event ledger and clock are read once into a context, with the engine history and
 * window payloads indexed for look-up; the events are then walked in stored order and each trial
 * or rejected attempt becomes one row. A row starts with all cells empty, and the setter functions
 * fill them by column name, so what a record lacks stays null. Window files are opened while their
 * row is built, and an unreadable one costs only its own values.
 */
#include "research/trial_table.hpp"

#include "research/session_clock.hpp"
#include "research/json_fields.hpp"
#include "research/trial_columns.hpp"
#include "signals/channel_groups.hpp"
#include "signals/trial_encoding.hpp"
#include "storage/research_store.hpp"
#include "storage/window_file.hpp"

#include <cmath>
#include <map>
#include <unordered_map>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Stands in for the history record of a trial that has none, so the same cell code runs for both
// cases and falls back to the event payload.
const Json kNoRecord;

// Cells of one row by column name; absent columns stay empty.
class RowBuilder {
public:
    // The name-to-position map is built on first use and shared by later rows, so the pointer kept
    // in index_ stays valid for the life of the program.
    RowBuilder() {
        static const std::unordered_map<std::string, std::size_t> index = [] {
            std::unordered_map<std::string, std::size_t> positions;
            // Position follows the column list, which is also the header order. Names must be
            // distinct: a repeated one would take no position, and later cells would slide left
            // against the header.
            for (const std::string& name : trial_table_columns()) positions.emplace(name, positions.size());
            return positions;
        }();
        index_ = &index;
        cells_.assign(index.size(), Json());
    }
    // Throws std::out_of_range for a name outside the column list, so a new cell needs its column
    // specification first.
    void set(const std::string& column, const Json& value) { cells_.at(index_->at(column)) = value; }
    // Moves the cells out, so the builder is spent afterwards; call it last.
    std::vector<Json> take() { return std::move(cells_); }

private:
    const std::unordered_map<std::string, std::size_t>* index_;
    std::vector<Json> cells_;
};

// JSON has no form for NaN or infinity, so such a value becomes an empty cell.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(); }

// What every row of one session shares, and the look-ups its rows need.
struct SessionContext {
    Json session;
    Json events;
    SessionClock clock;
    std::map<std::int64_t, Json> history;        // engine history by trial index
    std::map<std::int64_t, Json> window_events;  // "window" payloads by attempt index
    fs::path folder;
    std::optional<std::string> target;
};

// The clock is built from the session and events before both are moved into the context; after the
// move they would no longer hold the data it reads.
SessionContext read_session(const ResearchStore& store, const std::string& session_id) {
    Json session = store.session(session_id);
    Json events = store.events(session_id);
    SessionClock clock(session, events);
    SessionContext context{std::move(session), std::move(events), clock, {}, {}, store.session_dir(session_id), {}};
    for (const Json& record : json_field(json_field(context.session, "result"), "history")) {
        const Json& index = json_field(record, "index");
        // History indexes count from 1 and trial indexes from 0: the record with index 1 is stored
        // under key 0 and found by trial_index 0. A repeated index keeps the last record.
        if (index.is_number_integer()) context.history[index.get<std::int64_t>() - 1] = record;
    }
    // Keyed by attempt, not by trial, because a rejected attempt has a window of its own. If two
    // events name the same attempt, the later one wins.
    for (const Json& event : context.events) {
        if (json_field(event, "kind") != Json("window")) continue;
        const Json& payload = json_field(event, "payload");
        const Json& attempt = json_field(payload, "attempt_index");
        if (attempt.is_number_integer()) context.window_events[attempt.get<std::int64_t>()] = payload;
    }
    const Json& target = json_field(context.session, "target");
    if (target.is_string()) context.target = target.get<std::string>();
    return context;
}

void set_session_cells(RowBuilder& row, const SessionContext& context) {
    const Json& session = context.session;
    // Only a literal true counts as simulated; any other value gives false, which also picks the
    // fallback data label below.
    const bool simulated = json_field(session, "simulated") == Json(true);
    row.set("session_id", json_field(session, "id"));
    row.set("participant", json_field(session, "participant_id"));
    row.set("mode", json_field(session, "mode"));
    row.set("simulated", simulated);
    const Json& label = json_field(json_field(session, "result"), "data_label");
    row.set("data_label", label.is_string() ? label : Json(simulated ? "SIMULATED DATA" : "CAMERA DATA"));
    row.set("strategy", json_field(json_field(json_field(session, "metadata"), "protocol"), "strategy"));
    // Without a known offset the cell stays empty rather than reading 0, which would claim that
    // the monotonic and UTC clocks agree.
    if (context.clock.offset_ns()) row.set("clock_offset_ns", *context.clock.offset_ns());
    if (context.target) row.set("target", *context.target);
}

void set_probe_cells(RowBuilder& row, const Json& probe) {
    row.set("probe_kind", json_field(probe, "kind"));
    row.set("probe_text", json_field(probe, "text"));
    row.set("probe_value", json_field(probe, "value"));
    row.set("probe_position", json_field(probe, "position"));
    row.set("probe_contrast", json_field(probe, "contrast"));
}

// Leaves both cells empty unless the onset is an integer; the UTC text is added only when the
// session clock can convert it. The phase is part of the column name, so \"cue\" would need the
// columns cue_onset_ns and cue_onset_utc.
void set_onset(RowBuilder& row, const SessionContext& context, const std::string& phase, const Json& onset) {
    if (!onset.is_number_integer()) return;
    const auto onset_ns = onset.get<std::int64_t>();
    row.set(phase + "_onset_ns", onset_ns);
    if (const auto text = context.clock.utc_text_ms(onset_ns)) row.set(phase + "_onset_utc", *text);
}

// Phase onsets are the paint times of the presenter's phase records; a simulated trial only has
// its probe onset.
void set_timing_cells(RowBuilder& row, const SessionContext& context, const Json& timing) {
    for (const Json& record : json_field(timing, "phases")) {
        const Json& phase = json_field(record, "phase");
        if (!phase.is_string()) continue;
        const std::string name = phase.get<std::string>();
        // A phase outside the known list is dropped here, because set() would throw on a column
        // that does not exist.
        for (const std::string& known : trial_phase_names()) {
            if (known == name) set_onset(row, context, name, json_field(record, "paint_ns"));
        }
    }
    // Runs after the phases, so where both sources give an integer probe onset, this one stands.
    set_onset(row, context, "probe", json_field(timing, "onset_ns"));
}

// Needs the attempt's window event: without one the file is not looked for and the flags cell
// stays null. An event with no flags gives an empty text instead.
void set_window_cells(RowBuilder& row, const SessionContext& context, std::int64_t attempt) {
    const auto found = context.window_events.find(attempt);
    if (found == context.window_events.end()) return;
    std::string flags;
    for (const Json& flag : json_field(found->second, "flags")) {
        // Joins the flags with a semicolon, so \"a\" and \"b\" read \"a; b\" in one scalar cell.
        if (flag.is_string()) flags += (flags.empty() ? "" : "; ") + flag.get<std::string>();
    }
    row.set("window_flags", flags);
    const fs::path file = context.folder / window_file_name(attempt);
    std::error_code error;
    // The error_code overload reports a file system failure as false instead of throwing, so a
    // missing or unreachable file just leaves the values empty.
    if (!fs::is_regular_file(file, error)) return;
    TrialEncoding encoding;
    try {
        // Only reading and encoding sit inside the try block. An unknown column in the loops below
        // still throws to the caller instead of passing for a bad file.
        encoding = encode_response_window(read_window_file(file));
    } catch (const std::exception&) {
        // One unreadable window leaves its values empty; the rest of the table stays useful.
        row.set("window_flags", flags + (flags.empty() ? "" : "; ") + "window_file_unreadable");
        return;
    }
    // Bounded by both lengths, so an encoding with fewer values than names leaves the remaining
    // cells empty.
    for (std::size_t i = 0; i < SIGNAL_NAMES.size() && i < encoding.signal.size(); ++i) {
        row.set(SIGNAL_NAMES[i], finite_or_null(encoding.signal[i]));
    }
    for (std::size_t i = 0; i < NUISANCE_NAMES.size() && i < encoding.nuisance.size(); ++i) {
        row.set(NUISANCE_NAMES[i], finite_or_null(encoding.nuisance[i]));
    }
}

// The longest ranking stored for the trial: the event's five leaders or the engine history's ten.
Json trial_ranking(const Json& payload, const Json& history) {
    const Json& from_history = json_field(history, "ranking");
    const Json& from_event = json_field(payload, "ranking");
    // The history wins only when strictly longer: ten against five takes the history, five against
    // five takes the event.
    return from_history.is_array() && from_history.size() > from_event.size() ? from_history : from_event;
}

void set_engine_cells(RowBuilder& row, const SessionContext& context, const Json& payload, const Json& history) {
    const Json& response = json_field(payload, "response");
    for (const char* score : {"recognition_score", "semantic_score", "letter_score"}) row.set(score, json_field(response, score));
    row.set("stage", json_field(payload, "stage"));
    row.set("phase", json_field(history, "phase"));
    const Json& quality = json_field(history, "quality");
    // The history's own figure is preferred; the event's response is the fallback when the history
    // holds no number. Entropy after the trial follows the same pattern.
    row.set("quality", quality.is_number() ? quality : json_field(response, "quality"));
    const Json& reason = json_field(history, "excluded_reason");
    const Json& accepted = json_field(history, "accepted");
    // An explicit boolean decides. Without one, acceptance is inferred from the reason: null reads
    // as accepted, anything else as excluded.
    row.set("accepted", accepted.is_boolean() ? accepted : Json(reason.is_null()));
    row.set("excluded_reason", reason);
    row.set("entropy_before", json_field(history, "entropy_before"));
    const Json& entropy = json_field(history, "entropy");
    row.set("entropy_after", entropy.is_number() ? entropy : json_field(payload, "entropy"));
    row.set("separation", json_field(history, "separation"));
    row.set("selection_ms", json_field(history, "selection_ms"));
    const Json ranking = trial_ranking(payload, history);
    if (!ranking.empty()) {
        row.set("leader", json_field(ranking[0], "word"));
        row.set("leader_score", json_field(ranking[0], "score"));
    }
    // Ranks count from 1, so a target at ranking[2] gets 3. A target outside the stored leaders
    // leaves the cell empty, which says only that it lies beyond the stored list. A session
    // without a target skips the loop.
    for (std::size_t rank = 0; context.target && rank < ranking.size(); ++rank) {
        if (json_field(ranking[rank], "word") == Json(*context.target)) {
            row.set("target_rank", rank + 1);
            break;
        }
    }
    for (const char* label : {"label", "semantic_label", "letter_label", "calibration_target"}) {
        row.set(label, json_field(payload, label));
    }
}

std::vector<Json> trial_row(const SessionContext& context, const Json& payload) {
    RowBuilder row;
    set_session_cells(row, context);
    const Json& index = json_field(payload, "trial_index");
    const Json& attempt = json_field(payload, "attempt_index");
    row.set("trial_index", index);
    row.set("attempt_index", attempt);
    set_probe_cells(row, json_field(payload, "probe"));
    set_timing_cells(row, context, json_field(payload, "timing"));
    const auto found = index.is_number_integer() ? context.history.find(index.get<std::int64_t>()) : context.history.end();
    // Both branches are const objects that outlive the call, so the record is passed by reference
    // without a copy.
    set_engine_cells(row, context, payload, found == context.history.end() ? kNoRecord : found->second);
    if (attempt.is_number_integer()) set_window_cells(row, context, attempt.get<std::int64_t>());
    return row.take();
}

// A rejected attempt takes its quality from its own payload, and its outcome is fixed rather than
// looked up. The engine history is not consulted, so scores, entropies and ranking cells stay
// empty, while timing and window values are filled as for a trial.
std::vector<Json> rejected_row(const SessionContext& context, const Json& payload) {
    RowBuilder row;
    set_session_cells(row, context);
    row.set("trial_index", json_field(payload, "trial_index"));
    row.set("attempt_index", json_field(payload, "attempt_index"));
    set_probe_cells(row, json_field(payload, "probe"));
    set_timing_cells(row, context, json_field(payload, "timing"));
    row.set("quality", json_field(payload, "quality"));
    row.set("accepted", false);
    row.set("excluded_reason", "attempt_rejected");
    const Json& attempt = json_field(payload, "attempt_index");
    if (attempt.is_number_integer()) set_window_cells(row, context, attempt.get<std::int64_t>());
    return row.take();
}

}  // namespace

// Built once from the column specifications; header and row positions both derive from this list,
// which keeps them in step.
const std::vector<std::string>& trial_table_columns() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const TrialColumn& column : trial_column_specs()) list.push_back(column.name);
        return list;
    }();
    return names;
}

std::vector<std::vector<Json>> session_trial_rows(const ResearchStore& store, const std::string& session_id) {
    const SessionContext context = read_session(store, session_id);
    std::vector<std::vector<Json>> rows;
    // Other event kinds make no row here; window events have already been gathered into the
    // context.
    for (const Json& event : context.events) {
        const Json& kind = json_field(event, "kind");
        if (kind == Json("trial")) rows.push_back(trial_row(context, json_field(event, "payload")));
        else if (kind == Json("trial_rejected")) rows.push_back(rejected_row(context, json_field(event, "payload")));
    }
    return rows;
}

}  // namespace tavrin
