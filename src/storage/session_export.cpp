/*
 * Turns a session record and its events into the text of an export. export_text picks the layout:
 * one JSON object holding both, JSONL with the session line followed by a line per event, or CSV
 * with a row per event. JSONL lines and CSV payloads are encoded by store_dumps, so a value it
 * refuses ends the export with an exception and no partial text is returned.
 */
#include "storage/session_export.hpp"

#include "core/error.hpp"
#include "storage/store_json.hpp"

#include <array>

namespace tavrin {

namespace {

std::string csv_row(const std::array<std::string, 8>& fields) {
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) row += ',';
        row += csv_field(fields[i]);
    }
    return row + "\r\n";
}

// The session's fields are repeated on every row, so each row can be read alone. A session without
// events yields just the header row. A missing key or a value of the wrong type throws.
std::string csv_text(const Json& session, const Json& events) {
    // The UTF-8 byte order mark, which lets spreadsheet programs recognise the encoding.
    std::string text = "\xEF\xBB\xBF";
    text += csv_row({"session", "participant", "mode", "simulated", "seq", "timestamp_ns", "event", "payload"});
    const std::string simulated = session.at("simulated").get<bool>() ? "True" : "False";
    for (const auto& event : events) {
        text += csv_row({session.at("id").get<std::string>(), session.at("participant_id").get<std::string>(),
                         session.at("mode").get<std::string>(), simulated,
                         std::to_string(event.at("seq").get<std::int64_t>()),
                         std::to_string(event.at("timestamp_ns").get<std::int64_t>()),
                         event.at("kind").get<std::string>(), store_dumps(event.at("payload"))});
    }
    return text;
}

std::string jsonl_text(const Json& session, const Json& events) {
    // Wrapping the record under "session" lets a reader tell this first line from the event lines.
    std::string text = store_dumps(Json{{"session", session}}) + "\n";
    for (const auto& event : events) text += store_dumps(event) + "\n";
    return text;
}

}  // namespace

// Matching is exact, so "CSV" in capitals is refused.
ExportFormat parse_export_format(std::string_view format) {
    if (format == "json") return ExportFormat::Json;
    if (format == "jsonl") return ExportFormat::Jsonl;
    if (format == "csv") return ExportFormat::Csv;
    throw InvalidArgument("Export format must be JSON, JSONL or CSV");
}

std::string_view export_extension(ExportFormat format) {
    switch (format) {
        case ExportFormat::Json: return "json";
        case ExportFormat::Jsonl: return "jsonl";
        case ExportFormat::Csv: return "csv";
    }
    // Reached only by a value outside the enumerators.
    return "json";
}

std::string export_text(const Json& session, const Json& events, ExportFormat format) {
    switch (format) {
        case ExportFormat::Json: {
            Json data = Json::object();
            data["session"] = session;
            data["events"] = events;
            return dump_ascii(data, 2);
        }
        case ExportFormat::Jsonl: return jsonl_text(session, events);
        case ExportFormat::Csv: return csv_text(session, events);
    }
    return {};
}

// Payloads usually take the quoting path because they are JSON: {"a":1} becomes "{""a"":1}".
std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace tavrin
