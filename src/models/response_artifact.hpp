#pragma once

#include "models/response_model.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {

// Files of the model registry: models/{participant}/{model id}/ holds these two, and
// models/{participant}/active.json names the active model.
inline constexpr const char* MANIFEST_FILE = "manifest.json";
inline constexpr const char* MODEL_FILE = "response.model";
inline constexpr const char* ACTIVE_FILE = "active.json";

// Writes the packed, compressed model by atomic replacement.
void write_response_model_file(const std::filesystem::path& path, const ResponseModel& model);

// The model in an artifact folder (or named by its response.model file). No path, or one that
// does not exist, gives the neutral model. Checks, in order: "Unsupported response artifact
// schema." (artifact_schema is not 1), "Response model integrity check failed." (SHA-256 of the
// model file's bytes differs from the manifest's, checked before decoding), "Response artifact
// identity mismatch." (not a response model, or another model id). A missing or unreadable
// manifest or model file throws the file error; a manifest that is not JSON a parse error.
std::shared_ptr<const ResponseModelBase> load_response_model(
    const std::optional<std::filesystem::path>& path = std::nullopt);

// The id named by {participant models dir}/active.json, only when it is exactly 32 characters of
// 0-9 and a-f; none when the file is absent, unreadable or names something else.
std::optional<std::string> read_active_model_id(const std::filesystem::path& participant_models_dir);

}  // namespace tavrin
