/*
 * Works out which trained models depend on a session. Each model folder's manifest is searched for
 * the session id, and active.json is then compared with the folders that matched, so the scan has
 * to come first. Nothing is deleted here: the caller gets a TrainedModelCleanup and can ask it for
 * the paths in removal order.
 */
#include "storage/trained_models.hpp"

#include "core/files.hpp"
#include "core/json.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Manifests and active.json are small; a larger file is not one of ours.
constexpr std::uint64_t MAX_REGISTRY_FILE_BYTES = 64ull << 20;

std::optional<Json> read_json_object(const fs::path& path) {
    try {
        Json value = parse_json(read_file(path, MAX_REGISTRY_FILE_BYTES));
        // JSON that is not an object also comes back as none, so callers can use find directly.
        if (value.is_object()) return value;
    } catch (const std::exception&) {
        // Unreadable or invalid: treated as absent.
    }
    return std::nullopt;
}

// Looks at the first element of each inner array: [["s1",4],["s2",0]] names s1 and s2. Entries of
// another shape simply do not match.
bool names_session(const Json& manifest, const std::string& session_id) {
    const auto trial_ids = manifest.find("trial_ids");
    if (trial_ids == manifest.end() || !trial_ids->is_array()) return false;
    return std::any_of(trial_ids->begin(), trial_ids->end(), [&](const Json& pair) {
        // The order matters: pair[0] may be read only once the array is known not to be empty.
        return pair.is_array() && !pair.empty() && pair[0].is_string() && pair[0].get<std::string>() == session_id;
    });
}

}  // namespace

std::vector<fs::path> TrainedModelCleanup::removal_order(const fs::path& participant_models_dir) const {
    std::vector<fs::path> paths;
    if (remove_active) paths.push_back(participant_models_dir / "active.json");
    paths.insert(paths.end(), model_dirs.begin(), model_dirs.end());
    return paths;
}

TrainedModelCleanup models_trained_on(const fs::path& participant_models_dir, const std::string& session_id) {
    TrainedModelCleanup cleanup;
    std::error_code error;
    if (!fs::is_directory(participant_models_dir, error)) return cleanup;
    std::set<std::string> removed_names;
    for (const auto& entry : fs::directory_iterator(participant_models_dir)) {
        if (!entry.is_directory()) continue;
        const auto manifest = read_json_object(entry.path() / "manifest.json");
        if (!manifest || !names_session(*manifest, session_id)) continue;
        cleanup.model_dirs.push_back(entry.path());
        // The folder's name, not a field of the manifest, is what model_id is compared with.
        removed_names.insert(entry.path().filename().string());
    }
    // Directory iteration has no fixed order; sorting makes the result repeatable.
    std::sort(cleanup.model_dirs.begin(), cleanup.model_dirs.end());
    if (const auto active = read_json_object(participant_models_dir / "active.json")) {
        const auto model_id = active->find("model_id");
        // A missing or non-string model_id leaves active.json in place.
        cleanup.remove_active = model_id != active->end() && model_id->is_string() &&
                                removed_names.contains(model_id->get<std::string>());
    }
    return cleanup;
}

}  // namespace tavrin
