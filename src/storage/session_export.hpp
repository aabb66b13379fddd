#pragma once

#include "core/json.hpp"

#include <string>
#include <string_view>

namespace tavrin {

enum class ExportFormat { Json, Jsonl, Csv };

// "json", "jsonl" or "csv"; anything else fails with "Export format must be JSON, JSONL or CSV".
ExportFormat parse_export_format(std::string_view format);

// The file extension without the dot.
std::string_view export_extension(ExportFormat format);

// The export file's bytes for a session record and its events (already stripped of bulky keys).
std::string export_text(const Json& session, const Json& events, ExportFormat format);

// A CSV field quoted only when it holds a comma, a quote or a line break, quotes doubled.
std::string csv_field(std::string_view text);

}  // namespace tavrin
