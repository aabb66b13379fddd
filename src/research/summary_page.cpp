/*
 * Turns one stored session and its trial rows into a single HTML string and saves it.
 * export_summary reads both from the store and hands them to render_summary_page, which joins the
 * sections in reading order. The section builders pull values out of the session JSON or the rows,
 * turn them into text with the small formatters and escape stored text before it enters the page.
 * Row cells are addressed by column name, so the rows must follow trial_table_columns() order.
 */
#include "research/summary_page.hpp"

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "research/export_target.hpp"
#include "research/json_fields.hpp"
#include "research/html_report.hpp"
#include "research/svg_line_chart.hpp"
#include "research/trial_table.hpp"
#include "storage/research_store.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace tavrin {

namespace {

// Caps the table only; the charts plot every trial they keep, so 250 rows still give complete
// curves above a table of 100.
constexpr std::size_t kShownRows = 100;

// Placed in the page's style element unescaped, so it must stay plain CSS. The section builders
// write the class names (answer, pass, fail, muted, notice, plots) literally and have to match it.
constexpr const char* kSummaryStyle =
    "body{background:#0c171e;color:#dce7ea;font:15px/1.6 system-ui,sans-serif;margin:0}"
    "main{max-width:1140px;margin:40px auto;padding:0 20px}"
    "h1{font-weight:500;color:#a3e0ce}h2{font-weight:500}"
    "table{border-collapse:collapse;width:100%;font-size:13px}"
    "th,td{padding:6px 10px;border-bottom:1px solid #30414a;text-align:left;vertical-align:top}"
    "th{color:#98bbba}.muted{color:#8f9fa8}"
    ".answer{font-size:22px;margin:8px 0}.pass{color:#94bd98}.fail{color:#e99595}"
    ".notice{padding:18px;border-left:3px solid #94bd98;background:#142630}"
    ".plots{display:flex;flex-wrap:wrap;gap:20px}"
    "svg{width:360px;max-width:100%;height:auto}";

// Display order of the table, independent of the stored cell order because column() looks each
// name up. A name added here must exist in trial_table_columns().
const std::vector<std::string> kShownColumns = {"trial_index", "attempt_index", "probe_kind", "probe_text",
                                                "accepted", "excluded_reason", "quality", "entropy_after",
                                                "leader", "leader_score", "target_rank"};

// Non-numeric, NaN and infinite values all collapse to an empty optional, which the text helpers
// print as a dash or a blank and the charts leave as a gap.
std::optional<double> finite_value(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double x = value.get<double>();
    return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
}

std::string probability_text(const Json& value) {
    const auto x = finite_value(value);
    return x ? format_fixed(*x, 3) : "—";
}

// Uses significant digits because three fixed decimals would show a p-value of 0.00012 as 0.000;
// here it stays 0.00012.
std::string p_value_text(const Json& value) {
    const auto x = finite_value(value);
    return x ? significant_text(*x, 2) : "—";
}

// Integers are tested before the general number branch, since is_number() holds for them too: 7
// stays 7, while 0.5 becomes 0.500. Arrays and objects fall through to their JSON text. The result
// is not escaped; that is left to the caller.
std::string summary_cell_text(const Json& value) {
    if (value.is_null()) return "";
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_integer()) return value.dump();
    if (value.is_number()) return finite_value(value) ? format_fixed(value.get<double>(), 3) : "";
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Escapes both arguments, so callers pass raw text; text escaped beforehand would show its
// entities on the page.
std::string table_row(const std::string& header, const std::string& text) {
    return "<tr><th>" + html_escape(header) + "</th><td>" + html_escape(text) + "</td></tr>";
}

std::string asked_section(const Json& session) {
    const Json& metadata = json_field(session, "metadata");
    const Json& target = json_field(session, "target");
    std::string html = "<h2>What was asked</h2><table>";
    html += table_row("Mode", summary_cell_text(json_field(session, "mode")));
    html += table_row("Source", json_field(session, "simulated") == Json(true) ? "SIMULATED DATA" : "CAMERA DATA");
    html += table_row("Strategy", summary_cell_text(json_field(json_field(metadata, "protocol"), "strategy")));
    html += table_row("Candidates", summary_cell_text(json_field(metadata, "candidate_count")));
    // A string target is taken as revealed; for any other type the private wording is printed
    // instead of the value.
    html += table_row("Target", target.is_string() ? "Revealed after the commit: " + target.get<std::string>()
                                              : "Private (not revealed)");
    html += table_row("Participant", summary_cell_text(json_field(session, "participant_id")));
    return html + "</table>";
}

// "confidence passed, confirmation failed, ...": the checks map names each check and whether it passed.
std::string checks_text(const Json& result) {
    std::string text;
    const Json& checks = json_field(result, "checks");
    if (!checks.is_object()) return "—";
    for (auto it = checks.begin(); it != checks.end(); ++it) {
        // Only a JSON true counts as passed, so a check holding null or a string reads as failed.
        text += (text.empty() ? "" : ", ") + it.key() + (it.value() == Json(true) ? " passed" : " failed");
    }
    return text.empty() ? "—" : text;
}

std::string result_section(const Json& session) {
    const Json& result = json_field(session, "result");
    std::string html = "<h2>Result</h2>";
    // Without a result object the section ends here with the session status, so the code below can
    // rely on result being an object.
    if (!result.is_object()) {
        return html + "<p class=\"answer\">No result was committed (status: " +
               html_escape(summary_cell_text(json_field(session, "status"))) + ").</p>";
    }
    const Json& prediction = json_field(result, "prediction");
    const Json& target = json_field(session, "target");
    html += "<p class=\"answer\">";
    // A prediction that is not a string, such as null, is reported as an abstention but still gets
    // the table of figures.
    if (prediction.is_string()) {
        html += "Prediction: <strong>" + html_escape(prediction.get<std::string>()) + "</strong>";
        // The verdict needs a revealed target; until then the prediction stands alone. The
        // comparison is exact, so a difference in letter case counts as a miss.
        if (target.is_string()) {
            html += prediction == target ? " <span class=\"pass\">(correct)</span>" : " <span class=\"fail\">(not the target)</span>";
        }
    } else {
        html += "No prediction: the search abstained";
    }
    html += "</p><table>";
    html += table_row("Status", summary_cell_text(json_field(result, "status")));
    html += table_row("Confidence reached", probability_text(json_field(result, "confidence_reached")));
    html += table_row("Confidence asked for", probability_text(json_field(result, "confidence_target")));
    html += table_row("Checks", checks_text(result));
    const Json& detail = json_field(result, "confidence_detail");
    html += table_row("Signal probability", probability_text(json_field(detail, "signal_probability")));
    html += table_row("Permutation p-value", p_value_text(json_field(detail, "p_value")));
    html += table_row("Confirmation p-value", p_value_text(json_field(json_field(result, "confirmation"), "p_value")));
    html += table_row("Trials", summary_cell_text(json_field(result, "trials")));
    html += table_row("Valid trials", summary_cell_text(json_field(result, "valid_trials")));
    return html + "</table>";
}

// An unknown name yields names.size(), one past the last cell, and callers use the index directly,
// so pass only names from trial_table_columns().
std::size_t column(const std::string& name) {
    const auto& names = trial_table_columns();
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

std::string charts_section(const Json& session, const std::vector<std::vector<Json>>& rows) {
    std::vector<const std::vector<Json>*> trials;
    for (const auto& cells : rows) {
        // Drops repeated presentations so that a position in the series matches the probe number.
        // Trial 0 rejected, trial 0 again and trial 1 leave two entries, at slots 0 and 1; keeping
        // the first would shift the later points.
        if (cells[column("excluded_reason")] != Json("attempt_rejected")) trials.push_back(&cells);
    }
    if (trials.empty()) return "<h2>Over the probes</h2><p class=\"muted\">No trials were recorded.</p>";
    // Keeps an empty entry for a value that is not finite, so each series stays as long as trials
    // and its points stay aligned.
    const auto series = [&](const char* name) {
        std::vector<std::optional<double>> values;
        for (const auto* cells : trials) values.push_back(finite_value((*cells)[column(name)]));
        return values;
    };
    // Confidence comes from the result's history rather than the rows, so it is placed by trial
    // number; slots without an entry stay empty.
    std::vector<std::optional<double>> confidence(trials.size());
    for (const Json& point : json_field(json_field(session, "result"), "confidence_history")) {
        const Json& trial = json_field(point, "trial");
        // History trials count from 1, so trial 3 fills slot 2. Zero must be ruled out because the
        // unsigned subtraction would wrap; numbers beyond the kept trials are ignored, and a
        // repeated number overwrites the earlier value.
        if (trial.is_number_integer() && trial.get<std::int64_t>() >= 1 &&
            trial.get<std::size_t>() <= confidence.size()) {
            confidence[trial.get<std::size_t>() - 1] = finite_value(json_field(point, "confidence"));
        }
    }
    std::string html = "<h2>Over the probes</h2><div class=\"plots\">";
    html += svg_line_chart("Posterior entropy", "nats", series("entropy_after"));
    // Confidence and separation are charted only when at least one value exists, while entropy is
    // always drawn once there are trials.
    if (std::any_of(confidence.begin(), confidence.end(), [](const auto& v) { return v.has_value(); })) {
        html += svg_line_chart("Confidence", "probability", confidence);
    }
    const auto separation = series("separation");
    if (std::any_of(separation.begin(), separation.end(), [](const auto& v) { return v.has_value(); })) {
        html += svg_line_chart("Leader separation", "sigma", separation);
    }
    if (json_field(session, "target").is_string()) {
        html += svg_line_chart("Target rank (empty: outside the stored ranking)", "rank", series("target_rank"), true);
    }
    return html + "</div>";
}

// Lists rejected attempts too, unlike the charts, so its row count can exceed their probe count.
std::string table_section(const std::vector<std::vector<Json>>& rows) {
    std::string html = "<h2>Trials</h2>";
    if (rows.size() > kShownRows) {
        // The total is computed, but 100 is spelled out in the sentence and has to change together
        // with kShownRows.
        html += "<p class=\"muted\">" + std::to_string(rows.size()) +
                " rows; first 100 shown. Every row and column is in the trial table export.</p>";
    }
    html += "<table><tr>";
    for (const std::string& name : kShownColumns) html += "<th>" + html_escape(name) + "</th>";
    html += "</tr>";
    for (std::size_t i = 0; i < rows.size() && i < kShownRows; ++i) {
        html += "<tr>";
        for (const std::string& name : kShownColumns) html += "<td>" + html_escape(summary_cell_text(rows[i][column(name)])) + "</td>";
        html += "</tr>";
    }
    return html + "</table>";
}

}  // namespace

// std::to_chars writes no terminating zero, so the string is built from the range ending at
// result.ptr. The general format drops trailing zeros: with two digits 0.50 gives 0.5.
std::string significant_text(double value, int digits) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    return std::string(text, result.ptr);
}

// The policy tag blocks every load by default and then allows inline styles, which the style
// element needs; a script added to this page would not run unless the policy changed too.
std::string render_summary_page(const Json& session, const std::vector<std::vector<Json>>& trial_rows) {
    std::string html =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\">"
        "<title>Tavrin session summary</title><style>";
    html += kSummaryStyle;
    html += "</style></head><body><main><h1>Session summary</h1>";
    html += "<p class=\"muted\">Generated locally · " + html_escape(utc_now_text()) + " · session " +
            html_escape(summary_cell_text(json_field(session, "id"))) + "</p>";
    html += asked_section(session) + result_section(session);
    html += "<p class=\"notice\">Experimental research. Camera responses may contain little or no useful target "
            "information. Synthetic results validate software behavior only. Numbers are rounded for reading; exact "
            "values are in the JSON export.</p>";
    html += charts_section(session, trial_rows) + table_section(trial_rows);
    return html + "</main></body></html>\n";
}

std::filesystem::path export_summary(const ResearchStore& store, const std::string& session_id,
                                     const std::filesystem::path& path) {
    // Comes first so that an unusable path is reported before any session data is read.
    require_writable_file(path);
    const Json session = store.session(session_id);
    std::vector<std::vector<Json>> rows;
    try {
        rows = session_trial_rows(store, session_id);
    } catch (const std::exception&) {
        // A session deleted between the two reads can surface as an unrelated error, so its
        // presence is checked before the original exception is passed on.
        require_session_still_stored(store, session_id);
        throw;
    }
    // Checked again after a successful read, and before writing, because a deletion midway need
    // not make the row read throw.
    require_session_still_stored(store, session_id);
    write_file_atomic(path, render_summary_page(session, rows));
    return path;
}

}  // namespace tavrin
