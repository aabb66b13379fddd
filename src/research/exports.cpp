/*
 * Writes research data to disk as JSON or CSV. Both exporters build and check their whole content
 * in memory first, then create the parent folder and hand the text to one atomic write, so
 * rejected input leaves no folder or file behind. CSV cells pass through two stages: csv_cell_text
 * chooses the text, and quoted then applies the CSV syntax.
 */
#include "research/exports.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "research/json_safe.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

void create_parent(const fs::path& path) {
    if (path.has_parent_path()) create_private_directories(path.parent_path());
}

// Blanks are skipped before looking at the first character; empty or all-blank text is not a
// formula.
bool starts_like_formula(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && std::string_view("=+-@").find(text[first]) != std::string_view::npos;
}

// Inner quotes are doubled, so the text a"b is written as "a""b". Text without a comma, quote or
// line break stays bare.
std::string quoted(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace

fs::path export_json(const fs::path& path, const Json& data) {
    const Json safe = json_safe(data);
    require_finite(safe);
    create_parent(path);
    write_file_atomic(path, dump_indented(safe));
    return path;
}

std::string csv_cell_text(const Json& value) {
    if (value.is_null()) return "";
    if (value.is_object() || value.is_array()) return dump_compact(json_safe(value));
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_float() && !std::isfinite(value.get<double>())) return "";
    // Numbers leave before the formula test, so -3 stays a plain number while the string "-3" gets
    // an apostrophe.
    if (value.is_number()) return value.dump();
    const std::string text = value.get<std::string>();
    return starts_like_formula(text) ? "'" + text : text;
}

fs::path export_csv(const fs::path& path, const std::vector<Json>& rows) {
    std::vector<std::string> columns;
    for (const Json& row : rows) {
        if (!row.is_object()) throw InvalidArgument("CSV rows must be JSON objects.");
        for (auto it = row.begin(); it != row.end(); ++it) {
            if (std::find(columns.begin(), columns.end(), it.key()) == columns.end()) columns.push_back(it.key());
        }
    }
    std::string text = "\xEF\xBB\xBF";
    const auto add_line = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) text += (i ? "," : "") + quoted(cells[i]);
        text += "\r\n";
    };
    std::vector<std::string> header;
    // The apostrophe goes only into the header copy, because the rows below are looked up by the
    // unchanged column name.
    for (const auto& column : columns) header.push_back(starts_like_formula(column) ? "'" + column : column);
    add_line(header);
    for (const Json& row : rows) {
        std::vector<std::string> cells;
        for (const auto& column : columns) {
            const auto found = row.find(column);
            // A missing key and a null value both give an empty field.
            cells.push_back(found == row.end() ? "" : csv_cell_text(*found));
        }
        add_line(cells);
    }
    create_parent(path);
    write_file_atomic(path, text);
    return path;
}

}  // namespace tavrin
