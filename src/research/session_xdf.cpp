/*
 * Exports one stored session as an XDF file with up to four streams: facial features, response
 * nuisance, event markers and video frames. Everything is first read from the store and the
 * session folder, then turned into times in seconds and flat value lists, and handed to the writer
 * stream by stream. The file is written last, from the finished bytes. All streams derive their
 * times from stored nanosecond stamps through the same conversion, with no shift to wall-clock
 * time, so they share one time base. Fields missing from old records read as null.
 */
#include "research/session_xdf.hpp"

#include "contracts/feature_layout.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "research/export_target.hpp"
#include "research/json_fields.hpp"
#include "research/feature_channels.hpp"
#include "research/session_signals.hpp"
#include "research/xdf_writer.hpp"
#include "signals/channel_groups.hpp"
#include "signals/trial_encoding.hpp"
#include "storage/research_store.hpp"
#include "storage/window_file.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// One entry of the marker stream: `text` is a compact JSON object whose "event" member tells the
// kind.
struct Marker {
    std::int64_t time_ns = 0;
    std::string text;
};

// Converts before dividing, so 1,500,000,000 gives 1.5 and not a whole second.
double seconds(std::int64_t ns) { return static_cast<double>(ns) / 1e9; }

// Merged into the markers of a trial so that a reader can join them; an index the record lacks
// appears as null.
Json trial_identity(const Json& payload) {
    return Json{{"trial_index", json_field(payload, "trial_index")}, {"attempt_index", json_field(payload, "attempt_index")}};
}

void add_marker(std::vector<Marker>& markers, const Json& time, Json content) {
    // An event without an integer time has no place on the time line and is dropped without an
    // error.
    if (time.is_number_integer()) markers.push_back({time.get<std::int64_t>(), dump_compact(content)});
}

// Phase onsets, the probe at its onset and the response's fate when the trial ended.
void add_trial_markers(std::vector<Marker>& markers, const Json& event, bool accepted, const Json& reason) {
    const Json& payload = json_field(event, "payload");
    const Json& timing = json_field(payload, "timing");
    // A record without timing gives null here, and a loop over null runs zero times, so old trials
    // simply have no phase markers.
    for (const Json& phase : json_field(timing, "phases")) {
        Json content = Json{{"event", "phase_onset"}, {"phase", json_field(phase, "phase")}};
        content.update(trial_identity(payload));
        add_marker(markers, json_field(phase, "paint_ns"), content);
    }
    const Json& probe = json_field(payload, "probe");
    Json shown = Json{{"event", "probe"}};
    shown.update(trial_identity(payload));
    for (const char* key : {"kind", "text", "value"}) shown[key] = json_field(probe, key);
    const Json& onset = json_field(timing, "onset_ns");
    // The measured onset is preferred. The time at which the event was logged stands in for it, so
    // the probe is not lost when no onset was stored.
    add_marker(markers, onset.is_number_integer() ? onset : json_field(event, "timestamp_ns"), shown);
    Json response = Json{{"event", accepted ? "response_accepted" : "response_excluded"}};
    response.update(trial_identity(payload));
    if (!accepted) response["reason"] = reason;
    const Json& finished = json_field(timing, "finished_ns");
    // Same fallback as for the onset: the end of the trial if known, else the time of the ledger
    // entry.
    add_marker(markers, finished.is_number_integer() ? finished : json_field(event, "timestamp_ns"), response);
}

// The engine's verdict on each trial, by trial index, from the committed history.
std::vector<std::pair<std::int64_t, Json>> excluded_trials(const Json& session) {
    std::vector<std::pair<std::int64_t, Json>> excluded;
    for (const Json& record : json_field(json_field(session, "result"), "history")) {
        const Json& reason = json_field(record, "excluded_reason");
        const Json& index = json_field(record, "index");
        // The history's index is one above the ledger's `trial_index`, so a record with index 3
        // excludes trial 2. Without the subtraction the verdict would land on the next trial.
        if (!reason.is_null() && index.is_number_integer()) excluded.emplace_back(index.get<std::int64_t>() - 1, reason);
    }
    return excluded;
}

// Translates ledger events into markers, looking up each trial's verdict in the committed history,
// since a "trial" event is judged by that and not by its own payload. Kinds without a branch here
// give no marker.
std::vector<Marker> ledger_markers(const Json& session, const Json& events) {
    const auto excluded = excluded_trials(session);
    std::vector<Marker> markers;
    for (const Json& event : events) {
        const std::string kind = json_field(event, "kind").is_string() ? json_field(event, "kind").get<std::string>() : "";
        const Json& payload = json_field(event, "payload");
        const Json& time = json_field(event, "timestamp_ns");
        if (kind == "trial") {
            Json reason;
            for (const auto& [index, why] : excluded) {
                // Compared as JSON values, so a payload without a `trial_index` is null and
                // matches no exclusion. If an index is listed twice, the later reason holds.
                if (json_field(payload, "trial_index") == Json(index)) reason = why;
            }
            // A reason that is still null means the trial was not excluded and its response is
            // reported as accepted.
            add_trial_markers(markers, event, reason.is_null(), reason);
        } else if (kind == "trial_rejected") {
            // A rejected attempt needs no lookup: it is excluded by its kind and carries the
            // reason itself.
            add_trial_markers(markers, event, false, json_field(payload, "reason"));
        } else if (kind == "prediction_locked") {
            add_marker(markers, time, Json{{"event", "commit"}, {"prediction", json_field(payload, "prediction")}});
        } else if (kind == "ground_truth_revealed") {
            add_marker(markers, time, Json{{"event", "reveal"}, {"target", json_field(payload, "target")}});
        } else if (kind == "session_paused") {
            add_marker(markers, time, Json{{"event", "pause"}, {"reason", json_field(payload, "reason")}});
        } else if (kind == "session_resumed") {
            add_marker(markers, time, Json{{"event", "resume"}});
        } else if (kind == "session_started" || kind == "session_aborted" || kind == "camera_restarted" ||
                   kind == "recording_segment" || kind == "recording_disabled_after_restart") {
            Json content = Json{{"event", kind}};
            // The payload's members are placed beside "event" in one flat object. The check is
            // needed because `json_field` gives null for an event without a payload.
            if (payload.is_object()) content.update(payload);
            add_marker(markers, time, content);
        }
    }
    // Needed because one trial adds several markers with times of their own, which may lie before
    // those of earlier ledger entries. Equal times keep the order in which they were added.
    std::stable_sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) { return a.time_ns < b.time_ns; });
    return markers;
}

// `values` is flat, with one run of `NUISANCE_NAMES.size()` numbers for every entry of `times_s`.
struct NuisanceSeries {
    std::vector<double> times_s;
    std::vector<float> values;
};

// The nuisance values of every stored response window, at the window's onset.
NuisanceSeries window_nuisance(const fs::path& folder, const Json& events) {
    // Rows are collected with their onset first and flattened after sorting, so that a time and
    // its values move together.
    NuisanceSeries series;
    std::vector<std::pair<std::int64_t, std::vector<float>>> rows;
    for (const Json& event : events) {
        if (json_field(event, "kind") != Json("window")) continue;
        const Json& attempt = json_field(json_field(event, "payload"), "attempt_index");
        const Json& trial = json_field(json_field(event, "payload"), "trial_index");
        // Window files are numbered by attempt; records without an attempt number fall back to the
        // trial number, and those with neither are skipped.
        const Json& number = attempt.is_number_integer() ? attempt : trial;
        if (!number.is_number_integer()) continue;
        const fs::path file = folder / window_file_name(number.get<std::int64_t>());
        std::error_code error;
        // A window whose file is absent is left out, while one that exists but cannot be read
        // raises an error to the caller.
        if (!fs::is_regular_file(file, error)) continue;
        const ResponseWindow window = read_window_file(file);
        const TrialEncoding encoding = encode_response_window(window);
        // Starts as all NaN and is filled as far as the encoding reaches. The row therefore has
        // full width even if the encoding gives fewer values, and surplus ones are ignored.
        std::vector<float> values(NUISANCE_NAMES.size(), std::numeric_limits<float>::quiet_NaN());
        for (std::size_t i = 0; i < values.size() && i < encoding.nuisance.size(); ++i) {
            values[i] = static_cast<float>(encoding.nuisance[i]);
        }
        rows.emplace_back(window.onset_ns, std::move(values));
    }
    // Ordered by onset in nanoseconds, before the conversion to floating-point seconds could make
    // close times equal.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [onset, values] : rows) {
        series.times_s.push_back(seconds(onset));
        series.values.insert(series.values.end(), values.begin(), values.end());
    }
    return series;
}

// The camera's rate in the session metadata comes first, then the one in the recording manifest.
// Zero, negative or non-numeric rates are passed over.
double nominal_rate(const Json& session, const fs::path& folder) {
    const Json& camera_fps = json_field(json_field(json_field(session, "metadata"), "camera"), "nominal_fps");
    if (camera_fps.is_number() && camera_fps.get<double>() > 0) return camera_fps.get<double>();
    std::error_code error;
    if (fs::is_regular_file(folder / "recording.json", error)) {
        const Json manifest = parse_json(read_file(folder / "recording.json", 1u << 20));
        const Json& fps = json_field(manifest, "nominal_container_fps");
        if (fps.is_number() && fps.get<double>() > 0) return fps.get<double>();
    }
    // In XDF a nominal rate of 0 declares an irregular stream, whose timing rests on the time
    // stamps alone.
    return 0.0;
}

XdfStreamInfo stream_info(const std::string& session_id, const std::string& name, const std::string& type,
                          const std::string& format, double rate, std::vector<XdfChannel> channels) {
    // The lower-case type ends the source id, so session "a1" with type "Markers" gives
    // "tavrin-a1-markers". The streams of one session have different types, which keeps their ids
    // apart.
    std::string suffix = type;
    // The unsigned parameter matters: `std::tolower` is undefined for negative values, which a
    // plain char may hold.
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return XdfStreamInfo{name, type, format, rate, "tavrin-" + session_id + "-" + suffix, session_id, std::move(channels)};
}

std::vector<XdfChannel> named_channels(const std::vector<std::string>& names, const std::string& unit, const std::string& type) {
    std::vector<XdfChannel> channels;
    for (const std::string& name : names) channels.push_back({name, unit, type});
    return channels;
}

}  // namespace

SessionXdfExport export_session_xdf(const ResearchStore& store, const std::string& session_id, const fs::path& path) {
    // Done before any reading, so that an unusable target is reported ahead of the slow work.
    require_writable_file(path);
    const Json session = store.session(session_id);
    const fs::path folder = store.session_dir(session_id);
    // Declared outside the try block because the streams below are built from them after it ends.
    Json events;
    StoredSamples samples;
    NuisanceSeries nuisance;
    std::vector<StoredFrame> frames;
    try {
        events = store.events(session_id);
        samples = stored_feature_samples(folder);
        nuisance = window_nuisance(folder, events);
        frames = stored_frames(folder);
    } catch (const std::exception&) {
        // Files vanish under a session deleted meanwhile; say that rather than which file went.
        require_session_still_stored(store, session_id);
        // Reached when the session is still there: the failure then has another cause, and the
        // original error is passed on unchanged.
        throw;
    }
    const std::vector<Marker> markers = ledger_markers(session, events);

    XdfWriter writer;
    SessionXdfExport result;
    result.path = path;
    // A stream without samples is left out entirely. The count in the result then stays at its
    // initial value, which the note below relies on.
    if (!samples.capture_ns.empty()) {
        const auto id = writer.add_stream(stream_info(session_id, "Tavrin facial features", "FacialFeatures", "float32",
                                                      nominal_rate(session, folder), feature_channels()));
        std::vector<double> times;
        for (const std::int64_t t : samples.capture_ns) times.push_back(seconds(t));
        // `samples.values` is passed as it is: its rows already follow the order of `times`, with
        // one value per feature channel.
        writer.add_float_samples(id, times, samples.values);
        writer.finish_stream(id);
        result.feature_samples = times.size();
    }
    if (!nuisance.times_s.empty()) {
        // Rate 0.0, because responses come at uneven intervals.
        const auto id = writer.add_stream(stream_info(session_id, "Tavrin response nuisance", "Nuisance", "float32", 0.0,
                                                      named_channels(NUISANCE_NAMES, "feature units", "Nuisance")));
        writer.add_float_samples(id, nuisance.times_s, nuisance.values);
        writer.finish_stream(id);
        result.nuisance_samples = nuisance.times_s.size();
    }
    {
        // Unlike the other streams this one has no condition: it is written even with zero
        // markers, so the file has at least one stream.
        const auto id = writer.add_stream(stream_info(session_id, "Tavrin markers", "Markers", "string", 0.0,
                                                      {XdfChannel{"event", "", "Marker"}}));
        std::vector<double> times;
        std::vector<std::string> texts;
        for (const Marker& marker : markers) {
            times.push_back(seconds(marker.time_ns));
            texts.push_back(marker.text);
        }
        writer.add_string_samples(id, times, texts);
        writer.finish_stream(id);
        result.markers = markers.size();
    }
    if (!frames.empty()) {
        const auto id = writer.add_stream(stream_info(
            session_id, "Tavrin video frames", "VideoFrameIndex", "double64", 0.0,
            {XdfChannel{"video_index", "frame", "FrameIndex"}, XdfChannel{"capture_sequence", "frame", "FrameIndex"},
             XdfChannel{"recording_segment", "index", "FrameIndex"}}));
        std::vector<double> times;
        std::vector<double> values;
        for (const StoredFrame& frame : frames) {
            times.push_back(seconds(frame.capture_ns));
            // Three values per frame, in the order in which the channels were declared above;
            // swapping them would mislabel the columns. Doubles hold whole numbers exactly up to
            // 2^53, which suits long frame counters.
            values.insert(values.end(), {static_cast<double>(frame.video_index),
                                         static_cast<double>(frame.capture_sequence), static_cast<double>(frame.segment)});
        }
        writer.add_double_samples(id, times, values);
        writer.finish_stream(id);
        result.frames = frames.size();
    }
    if (result.feature_samples == 0) {
        result.note = "This session has no stored facial samples; the XDF file holds its markers only.";
    }
    // Asked again because the session may have been deleted after the reading succeeded. It must
    // come before the write, so that no export of a deleted session is left behind.
    require_session_still_stored(store, session_id);
    write_file_atomic(path, writer.bytes());
    return result;
}

}  // namespace tavrin
