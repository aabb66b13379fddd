#pragma once

#include "core/json.hpp"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::ui {

// The parsed manifests of a participant's registry (models/{participant}/*/manifest.json), in
// sorted path order, that is by model id. A manifest that does not parse as a JSON object is
// skipped and logged as "Corrupt model manifest".
std::vector<Json> model_manifests(const std::filesystem::path& data_dir, const std::string& participant);

// One model table row: "Model", "Created", "Recognition", "Semantic", "Letter", "Active". Fields
// of the wrong type read "Unavailable" rather than failing the whole list.
QStringList model_row(const Json& manifest, const std::optional<std::filesystem::path>& active_model);

// The summary line above the table; no participant reads "No participant".
QString model_summary(const std::optional<std::string>& participant, std::size_t versions, bool active);

}  // namespace tavrin::ui
