/*
 * Writes the trial rows of several sessions as one CSV or TSV file, with a JSON codebook and a
 * README line beside it. The file extension picks the format, which then decides separator, line
 * ends and byte-order mark. The target and the session ids are checked first, rows are gathered in
 * memory next, and files are written only once each session is confirmed to be still stored.
 * Header and codebook both come from the column specifications, so they describe the same columns.
 */
#include "research/trial_table_export.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "research/export_target.hpp"
#include "research/exports.hpp"
#include "research/trial_columns.hpp"
#include "research/trial_table.hpp"
#include "storage/research_store.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// The most a spreadsheet cell holds.
constexpr std::size_t kCellLimit = 32767;

// Also the text searched for in an existing README, so rewording it adds a second line to folders
// that hold the old one.
constexpr const char* kReadmeLine =
    "*.codebook.json: describes every column (description, unit, type, levels) of the Tavrin trial table of the "
    "same name (.csv or .tsv); one row per presented trial.";

// Only the active separator forces quoting: a,b is quoted in CSV but left bare in TSV. Inner
// quotes are doubled, so say \"hi\" becomes \"say \"\"hi\"\"\".
std::string quoted_field(const std::string& text, char separator) {
    const std::string special = std::string(1, separator) + "\"\r\n";
    if (text.find_first_of(special) == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string table_cell_text(const Json& value) {
    std::string text = csv_cell_text(value);
    // The size is in bytes, so text with multi-byte characters is cut before it reaches that many
    // characters. Quoting comes later and is not counted.
    if (text.size() > kCellLimit) {
        // Cells hold scalars, so this only guards against an unexpectedly long stored text.
        const std::string marker = " [truncated; full value in the JSON export]";
        // The marker takes 43 bytes, so the cut starts at 32,724. text[keep] is the first byte
        // dropped; while it is a UTF-8 continuation byte the cut falls inside a character, and
        // keep steps back to where that character starts.
        std::size_t keep = kCellLimit - marker.size();
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;  // whole UTF-8 characters
        text = text.substr(0, keep) + marker;
    }
    return text;
}

void add_line(std::string& out, const std::vector<std::string>& cells, TableFormat format) {
    const char separator = format == TableFormat::Tsv ? '\t' : ',';
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out += separator;
        out += quoted_field(cells[i], separator);
    }
    out += format == TableFormat::Tsv ? "\n" : "\r\n";
}

// Safe to repeat: a README that already holds the line is left alone, and other text in it is
// kept, with a line break added first if it ends without one.
void add_readme_line(const fs::path& folder) {
    const fs::path readme = folder / "README.txt";
    std::error_code error;
    std::string text = fs::is_regular_file(readme, error) ? read_file(readme, 1u << 20) : std::string();
    if (text.find(kReadmeLine) != std::string::npos) return;
    if (!text.empty() && text.back() != '\n') text += '\n';
    write_file_atomic(readme, text + kReadmeLine + "\n");
}

}  // namespace

TableFormat table_format_for(const fs::path& path) {
    std::string extension = path.extension().string();
    // std::tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".tsv" ? TableFormat::Tsv : TableFormat::Csv;
}

std::string delimited_table_text(const std::vector<std::string>& columns, const std::vector<std::vector<Json>>& rows,
                                 TableFormat format) {
    std::string out = format == TableFormat::Csv ? "\xEF\xBB\xBF" : "";
    add_line(out, columns, format);
    std::vector<std::string> cells;
    for (const auto& row : rows) {
        cells.clear();
        for (const Json& value : row) cells.push_back(table_cell_text(value));
        add_line(out, cells, format);
    }
    return out;
}

Json trial_codebook(TableFormat format) {
    Json columns = Json::object();
    for (const TrialColumn& spec : trial_column_specs()) {
        Json entry = Json::object();
        entry["Description"] = spec.description;
        // Units and Levels appear only for columns that have them, so readers must expect both
        // keys to be absent.
        if (!spec.unit.empty()) entry["Units"] = spec.unit;
        entry["Type"] = spec.type;
        if (!spec.levels.empty()) {
            Json levels = Json::object();
            for (const std::string& level : spec.levels) levels[level] = level;
            entry["Levels"] = levels;
        }
        columns[spec.name] = entry;
    }
    Json codebook = Json::object();
    codebook["Description"] = "Tavrin trial table: one row per presented trial (attempt) of each session";
    codebook["Format"] = format == TableFormat::Tsv ? "UTF-8 tab-separated values, LF line ends"
                                                    : "UTF-8 comma-separated values with byte-order mark, CR LF line ends";
    codebook["Conventions"] = Json::array(
        {"An empty cell is a missing value.", "Booleans are written True or False.",
         "A text that would begin with =, +, - or @ is written with one leading apostrophe so that spreadsheets do "
         "not read it as a formula.",
         "Monotonic times (*_ns) are comparable only within one session; *_utc = *_ns + clock_offset_ns.",
         "Values that do not fit one cell (lists, whole records) are in the session's JSON export."});
    codebook["Columns"] = columns;
    return codebook;
}

// Only the last extension is replaced: run.1.csv gives run.1.codebook.json.
fs::path codebook_path_for(const fs::path& table) {
    return table.parent_path() / (table.stem().string() + ".codebook.json");
}

TrialTableExport export_trial_table(const ResearchStore& store, const std::vector<std::string>& session_ids,
                                    const fs::path& path) {
    require_writable_file(path);
    if (session_ids.empty()) throw Error("There is no session to export.");
    const TableFormat format = table_format_for(path);
    // All ids are looked up before the costly row building starts, so a wrong last id does not
    // waste the work on the earlier ones.
    for (const std::string& id : session_ids) store.session(id);  // an unknown id fails here, naming it
    std::vector<std::vector<Json>> rows;
    for (const std::string& id : session_ids) {
        try {
            auto session_rows = session_trial_rows(store, id);
            std::move(session_rows.begin(), session_rows.end(), std::back_inserter(rows));
        } catch (const std::exception&) {
            // If the session has vanished, this call throws its own error, which replaces the read
            // failure; otherwise the original exception is rethrown.
            require_session_still_stored(store, id);
            throw;
        }
    }
    // A session deleted after its rows were read would leave a table that looks whole but is not.
    for (const std::string& id : session_ids) require_session_still_stored(store, id);
    TrialTableExport result{path, codebook_path_for(path), session_ids.size(), rows.size()};
    // The codebook goes first, so a newly written table already has its description beside it.
    write_file_atomic(result.codebook, dump_indented(trial_codebook(format)) + "\n");
    write_file_atomic(path, delimited_table_text(trial_table_columns(), rows, format));
    // A bare file name has an empty parent path, which stands for the current folder.
    add_readme_line(path.has_parent_path() ? path.parent_path() : fs::path("."));
    return result;
}

}  // namespace tavrin
