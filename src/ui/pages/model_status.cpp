/*
 * Finds a participant's active model and decides whether it is ready for guided use, working from
 * JSON files in the model registry. guided_model_ready asks active_model for the directory and
 * then reads the manifest inside it. Both read the disk on each call, so a changed active.json
 * takes effect at the next call.
 */
#include "ui/pages/model_status.hpp"

#include "core/files.hpp"
#include "core/json.hpp"

#include <algorithm>

namespace tavrin::ui {

namespace fs = std::filesystem;

namespace {

// Model files are small; a huge file is not one of ours.
constexpr std::uint64_t kMaxModelFileBytes = 16u << 20;

// A missing, oversized or malformed file gives the same empty result, so callers cannot tell these
// cases apart.
std::optional<Json> read_json(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    try {
        return parse_json(read_file(path, kMaxModelFileBytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The id becomes a path component in active_model; allowing only these characters rules out
// separators and dots, so it names one folder directly under the registry.
bool is_model_id(const std::string& id) {
    return id.size() == 32 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<fs::path> active_model(const fs::path& data_dir, const std::string& participant) {
    const fs::path registry = data_dir / "models" / participant;
    const auto active = read_json(registry / "active.json");
    if (!active || !active->is_object()) return std::nullopt;
    const auto id = active->find("model_id");
    if (id == active->end() || !id->is_string() || !is_model_id(id->get<std::string>())) return std::nullopt;
    return registry / id->get<std::string>();
}

bool guided_model_ready(const fs::path& data_dir, const std::string& participant, const std::string& protocol_version) {
    const auto model = active_model(data_dir, participant);
    if (!model) return false;
    const auto manifest = read_json(*model / "manifest.json");
    if (!manifest || !manifest->is_object()) return false;
    // An absent key becomes an empty array and so counts as not listed.
    const Json versions = manifest->value("protocol_versions", Json::array());
    const bool listed =
        versions.is_array() && std::find(versions.begin(), versions.end(), Json(protocol_version)) != versions.end();
    const Json& metrics = manifest->value("metrics", Json::object());
    // The key is tested before the lookup below because operator[] on a const object requires it
    // to exist.
    if (!listed || !metrics.is_object() || !metrics.contains("recognition")) return false;
    const Json& recognition = metrics["recognition"];
    return recognition.is_object() && recognition.value("status", Json()) == "eligible_experimental";
}

}  // namespace tavrin::ui
