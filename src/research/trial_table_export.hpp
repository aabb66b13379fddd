#pragma once

#include "core/json.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrin {

class ResearchStore;

enum class TableFormat { Csv, Tsv };

// Tab-separated for a ".tsv" name (any case), comma-separated otherwise.
TableFormat table_format_for(const std::filesystem::path& path);

// The table as text: CSV is UTF-8 with a byte-order mark and CR LF line ends (as spreadsheets
// expect), TSV is UTF-8 with LF line ends. One header row; fields holding the separator, a quote or
// a line break are quoted with quotes doubled; booleans read True/False, empty cells are empty; a
// text that would start a formula gets one leading apostrophe. No cell exceeds 32,767 characters.
std::string delimited_table_text(const std::vector<std::string>& columns,
                                 const std::vector<std::vector<Json>>& rows, TableFormat format);

// The sidecar that describes every column: description, unit, type and levels.
Json trial_codebook(TableFormat format);

// "<name>.codebook.json" beside "<name>.csv".
std::filesystem::path codebook_path_for(const std::filesystem::path& table);

struct TrialTableExport {
    std::filesystem::path table;
    std::filesystem::path codebook;
    std::size_t sessions = 0;
    std::size_t rows = 0;
};

// Writes the trial table of the sessions (in the given order, one header), its codebook and a
// README line in the table's folder. The target is checked before any session is read; every file
// is written whole through a temporary, so a failure leaves no partial file. A session deleted
// while its rows are read fails the export with one sentence and nothing is written.
TrialTableExport export_trial_table(const ResearchStore& store, const std::vector<std::string>& session_ids,
                                    const std::filesystem::path& path);

}  // namespace tavrin
