/*
 * Rebuilds training trials from stored sessions. Sessions are filtered by mode, status and fixture
 * flag, then the events of each remaining one are read, and each valid window event is joined with
 * the window file it names. The event supplies the labels, trial index and probe kind; the file
 * supplies the vector, series, times and quality. Unsuitable sessions and events are skipped
 * quietly, while a valid window with a bad path or no trial index stops the whole load with an
 * error.
 */
#include "training/load_training_trials.hpp"

#include "core/error.hpp"
#include "storage/research_store.hpp"
#include "storage/window_file.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kTrainingModes{"calibration", "letter_gradient", "semantic_gradient",
                                                         "recognition"};

// A missing mode or status reads as an empty string and so fails the test.
bool is_training_session(const Json& session) {
    const std::string mode = session.value("mode", "");
    if (std::find(kTrainingModes.begin(), kTrainingModes.end(), mode) == kTrainingModes.end()) return false;
    if (session.value("status", "") != "complete") return false;
    const Json& metadata = session["metadata"];
    // The session is dropped only when the flag is present and true; metadata without it passes.
    return !(metadata.is_object() && metadata.contains("test_fixture") && metadata["test_fixture"] == true);
}

// A missing or non-numeric label becomes nullopt rather than 0, so an unlabelled trial is not
// mistaken for a negative one.
std::optional<double> optional_label(const Json& payload, const char* key) {
    const auto found = payload.find(key);
    if (found == payload.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

Json text_or_null(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? *found : Json(nullptr);
}

// The window file named by an event, refused unless it sits directly in the session folder.
fs::path window_path(const fs::path& session_dir, const Json& payload) {
    const auto file = payload.find("file");
    if (file == payload.end() || !file->is_string() || file->get<std::string>().empty()) {
        throw Error("Invalid response window path");
    }
    // Both paths are resolved the same way, links and ".." included, so that they can be compared.
    // A name like "../other/w" ends up with a different parent and is refused, as is a file in a
    // subfolder.
    const fs::path folder = fs::weakly_canonical(session_dir);
    const fs::path resolved = fs::weakly_canonical(session_dir / file->get<std::string>());
    if (resolved.parent_path() != folder) throw Error("Invalid response window path");
    return resolved;
}

// Built once per session and copied into each of its trials. Version fields that are absent or not
// text become null.
Json trial_metadata(const Json& session) {
    const Json& metadata = session["metadata"];
    Json out = Json::object();
    out["feature_version"] = text_or_null(metadata, "feature_version");
    out["embedding_version"] = text_or_null(metadata, "embedding_version");
    out["protocol_version"] =
        metadata.is_object() && metadata.contains("protocol") ? text_or_null(metadata["protocol"], "version") : Json(nullptr);
    out["created"] = session.value("created", "");
    return out;
}

}  // namespace

std::vector<TrainingTrial> load_training_trials(const ResearchStore& store, const std::string& participant_id) {
    const auto names = summary_feature_names();
    Json sessions = store.sessions(participant_id, false);
    std::vector<TrainingTrial> trials;
    // Walks the store's list backwards. The order matters later: the evaluation code holds out the
    // session of the last usable trial.
    for (auto session = sessions.rbegin(); session != sessions.rend(); ++session) {
        if (!is_training_session(*session)) continue;
        const std::string session_id = (*session)["id"].get<std::string>();
        const fs::path session_dir = store.session_dir(session_id);
        const Json metadata = trial_metadata(*session);
        for (const Json& event : store.events(session_id)) {
            if (event["kind"] != "window") continue;
            const Json& payload = event["payload"];
            // A payload without a "valid" entry counts as invalid.
            if (!payload.is_object() || payload.value("valid", false) != true) continue;
            const ResponseWindow window = read_window_file(window_path(session_dir, payload));
            const auto index = payload.find("trial_index");
            // The index becomes the trial id, so a window without a whole number here cannot be
            // identified.
            if (index == payload.end() || !index->is_number_integer()) {
                throw Error("A stored response window has no trial index.");
            }
            TrainingTrial trial;
            trial.session_id = session_id;
            trial.trial_id = std::to_string(index->get<std::int64_t>());
            trial.vector = window.vector;
            trial.series = window.series;
            // The three labels are read independently, so one trial may serve several channels or
            // none; users of the trials filter by channel.
            trial.label = optional_label(payload, "label");
            trial.semantic_label = optional_label(payload, "semantic_label");
            trial.letter_label = optional_label(payload, "letter_label");
            trial.quality = window.quality;
            const auto kind = payload.find("probe_kind");
            if (kind != payload.end() && kind->is_string()) trial.probe_kind = kind->get<std::string>();
            trial.participant_id = (*session)["participant_id"].get<std::string>();
            trial.feature_names = names;
            trial.metadata = metadata;
            trial.times = window.times;
            trials.push_back(std::move(trial));
        }
    }
    return trials;
}

}  // namespace tavrin
