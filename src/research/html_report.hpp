#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <string>

namespace tavrin {

// A self-contained offline report: no script, no external resource, a policy that forbids both,
// inline SVG reliability and ROC charts for every metrics map found in the data, and the data
// itself as nested tables. Every text from the data is HTML-escaped.
std::string render_html_report(const Json& data, const std::string& title = "Tavrin Research Report");

// Writes the report as UTF-8 (creating missing parent folders) and returns the path.
std::filesystem::path export_html_report(const std::filesystem::path& path, const Json& data,
                                         const std::string& title = "Tavrin Research Report");

// Escapes &, <, >, " and '.
std::string html_escape(const std::string& text);

}  // namespace tavrin
