#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin {

class ResearchStore;

// A one-page summary of a session, self-contained (no script, no outside resource, the reports'
// content-security policy): first what was asked and the result with its checks, then inline SVG
// charts of entropy, confidence, separation and (after a reveal) the target's rank over the
// probes, then the first 100 rows of the trial table. Numbers are rounded for reading (p-values to
// two significant digits, probabilities to three decimals); exact values are in the JSON export.
// `trial_rows` are the session's trial-table rows (trial_table_columns() order).
std::string render_summary_page(const Json& session, const std::vector<std::vector<Json>>& trial_rows);

// Writes the summary of one session through a temporary file and returns the path.
std::filesystem::path export_summary(const ResearchStore& store, const std::string& session_id,
                                     const std::filesystem::path& path);

// Text of a number with `digits` significant digits, whatever the locale ("0.0039", "1.2e-05").
std::string significant_text(double value, int digits);

}  // namespace tavrin
