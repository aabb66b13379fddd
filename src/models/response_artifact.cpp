/*
 * Stores response models and loads them back through a chain of checks. load_response_model
 * settles the folder, reads the manifest, verifies the model bytes against its digest and only
 * then decodes them, so each step relies on the one before. A path that leads nowhere yields the
 * neutral model, while a folder that exists but fails a check throws. read_active_model_id is more
 * lenient and turns its failures into no id.
 */
#include "models/response_artifact.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/hashing.hpp"
#include "core/json.hpp"
#include "ml/state_io.hpp"

#include <algorithm>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Manifests are small; model files hold a few forests and convolution banks at most.
constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;
// Both limits are passed to read_file as the size cap: 64 MiB for manifests and 1 GiB for model
// files.
constexpr std::uint64_t kMaxModelBytes = 1ull << 30;

bool is_lower_hex_id(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool schema_is_supported(const Json& manifest) {
    if (!manifest.is_object()) return false;
    const auto schema = manifest.find("artifact_schema");
    // Comparing as double accepts 1 and 1.0 alike, while a string "1" fails the number test.
    return schema != manifest.end() && schema->is_number() && schema->get<double>() == ARTIFACT_SCHEMA;
}

}  // namespace

void write_response_model_file(const fs::path& path, const ResponseModel& model) {
    ml::StateWriter writer;
    model.save(writer);
    ml::write_state_file(path, writer);
}

std::shared_ptr<const ResponseModelBase> load_response_model(const std::optional<fs::path>& path) {
    if (!path) return std::make_shared<NeutralResponseModel>();
    fs::path folder = *path;
    std::error_code error;
    // Only a regular file is replaced by its parent, so a directory that happens to carry the
    // model file's name is still treated as the artifact folder.
    if (folder.filename() == MODEL_FILE && fs::is_regular_file(folder, error)) folder = folder.parent_path();
    // The error_code overload does not throw, so a path whose status cannot be read also ends in
    // the neutral model.
    if (!fs::exists(folder, error)) return std::make_shared<NeutralResponseModel>();

    const Json manifest = parse_json(read_file(folder / MANIFEST_FILE, kMaxManifestBytes));
    if (!schema_is_supported(manifest)) throw Error("Unsupported response artifact schema.");

    // One read serves both the digest and the decoding, so the bytes checked are the bytes decoded.
    const std::string bytes = read_file(folder / MODEL_FILE, kMaxModelBytes);
    const auto digest = manifest.find("sha256");
    // A missing or non-string digest fails just like a wrong one, and the order of the tests keeps
    // get from running on an absent value.
    if (digest == manifest.end() || !digest->is_string() || digest->get<std::string>() != sha256_hex(bytes)) {
        throw Error("Response model integrity check failed.");
    }

    ml::StateReader reader = ml::unpack_state(bytes);
    std::unique_ptr<ResponseModel> decoded = ResponseModel::load(reader);
    const auto model_id = manifest.find("model_id");
    // ResponseModel::load returns null for stored state of another kind, so the null test must
    // come before model_id() is called.
    if (!decoded || model_id == manifest.end() || !model_id->is_string() ||
        decoded->model_id() != model_id->get<std::string>()) {
        throw Error("Response artifact identity mismatch.");
    }
    // The manifest on disk carries the digest; the embedded one was written before it existed.
    return std::make_shared<ResponseModel>(decoded->channels(), manifest);
}

std::optional<std::string> read_active_model_id(const fs::path& participant_models_dir) {
    try {
        const Json active = parse_json(read_file(participant_models_dir / ACTIVE_FILE, kMaxManifestBytes));
        if (!active.is_object() || !active.contains("model_id") || !active["model_id"].is_string()) return std::nullopt;
        const std::string id = active["model_id"].get<std::string>();
        // An id of the wrong length or alphabet falls through to the final nullopt, the same
        // answer as for an absent file.
        if (is_lower_hex_id(id)) return id;
    } catch (const Error&) {
        // Absent or unreadable: no active model.
    }
    return std::nullopt;
}

}  // namespace tavrin
