#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin {

// Writes json_safe(data) as two-space indented UTF-8 JSON (non-ASCII kept), creating missing
// parent folders; refuses data that would still hold a non-finite number. Returns the path.
std::filesystem::path export_json(const std::filesystem::path& path, const Json& data);

// Writes rows (JSON objects) as spreadsheet-safe CSV: UTF-8 with a byte-order mark, CR LF line
// ends, columns in order of first appearance, nested values as compact JSON, and a single
// apostrophe before any text that would start with "=", "+", "-" or "@" after leading blanks, so
// no spreadsheet reads it as a formula. Returns the path.
std::filesystem::path export_csv(const std::filesystem::path& path, const std::vector<Json>& rows);

// One CSV field's text before quoting (exposed for tests).
std::string csv_cell_text(const Json& value);

}  // namespace tavrin
