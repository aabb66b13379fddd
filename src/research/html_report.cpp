/*
 * Turns a Json value into one HTML page that needs no other file. The data are cleaned once by
 * json_safe and then walked twice: find_charts collects calibration and ROC curves from nested
 * objects, and render writes the whole value as nested tables and lists. Charted values therefore
 * appear in the tables as well. Helpers that return markup escape data text themselves, while
 * scalar_text returns raw text that its callers must escape.
 */
#include "research/html_report.hpp"

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "research/json_safe.hpp"
#include "research/markup_escape.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Applies to each list separately, at every depth, so 100 lists of 100 entries are all shown. The
// message in render_list spells out the number and must be changed together with it.
constexpr std::size_t kListLimit = 100;

constexpr const char* kStyle =
    "body{background:#0c171e;color:#dce7ea;font:15px/1.6 system-ui,sans-serif;margin:0}"
    "main{max-width:1140px;margin:40px auto;padding:0 20px}"
    "h1{font-weight:500;color:#a3e0ce}h2{font-weight:500}"
    "table{border-collapse:collapse;width:100%;font-size:13px}"
    "th,td{padding:8px 12px;border-bottom:1px solid #30414a;text-align:left;vertical-align:top;"
    "overflow-wrap:anywhere;word-break:break-word}"
    "th{color:#98bbba;min-width:140px}td table{font-size:12px}"
    ".muted{color:#8f9fa8}"
    ".notice{padding:18px;border-left:3px solid #94bd98;background:#142630}"
    ".plots{display:flex;flex-wrap:wrap;gap:20px}"
    "svg{width:360px;max-width:100%;height:auto}";

constexpr const char* kNotice =
    "Experimental research. Camera responses may contain little or no useful target information. Calibration "
    "performance does not establish blind hidden-word accuracy. Synthetic results validate software behavior only. "
    "Negative results are scientifically meaningful.";

constexpr const char* kInterpretation =
    "Compare exact-word accuracy with 1 / candidate count and suitable prior-only and randomized controls. "
    "Response-classifier balanced chance is 0.5. Inspect held-out session counts, exclusion rates, calibration and "
    "uncertainty; repeated trials can be dependent. Semantic proximity is an approximation and visual, lighting or "
    "movement confounds may remain.";

// This is finished markup, so it must not go through html_escape.
constexpr const char* kUnavailable = "<span class=\"muted\">Unavailable</span>";

// Returns unescaped text. A null inside a list of scalars becomes a plain word here because the
// whole line is escaped afterwards; the styled version is used only where render meets the null
// itself.
std::string scalar_text(const Json& value) {
    if (value.is_null()) return "Unavailable";
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_string()) return value.get<std::string>();
    return value.dump();  // numbers in shortest round-trip form
}

bool is_scalar(const Json& value) { return !value.is_object() && !value.is_array(); }

std::string underscores_as_spaces(std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

// Declared early because render and render_list call each other.
std::string render(const Json& value);

std::string render_list(const Json& list) {
    std::string out;
    Json shown = list;
    if (list.size() > kListLimit) {
        out += "<p>" + std::to_string(list.size()) + " entries; first 100 shown. Full data in JSON export.</p>";
        // Copies only the first entries; the size test above guarantees that the end iterator lies
        // within the list.
        shown = Json(list.begin(), list.begin() + kListLimit);
    }
    // Null counts as a scalar, so [1, null] becomes "1, Unavailable" on one line. An empty list
    // also takes this branch and gives no text. One nested object or list switches the whole list
    // to numbered items.
    if (std::all_of(shown.begin(), shown.end(), is_scalar)) {
        std::string line;
        for (std::size_t i = 0; i < shown.size(); ++i) line += (i ? ", " : "") + scalar_text(shown[i]);
        return out + html_escape(line);
    }
    out += "<ol>";
    for (const Json& item : shown) out += "<li>" + render(item) + "</li>";
    return out + "</ol>";
}

std::string render(const Json& value) {
    if (value.is_object()) {
        std::string out = "<table>";
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Underscores are replaced in the keys only, so "p_value" is shown as "p value" while
            // string values keep theirs.
            out += "<tr><th>" + html_escape(underscores_as_spaces(it.key())) + "</th><td>" + render(it.value()) +
                   "</td></tr>";
        }
        return out + "</table>";
    }
    if (value.is_array()) return render_list(value);
    if (value.is_null()) return kUnavailable;
    return html_escape(scalar_text(value));
}

// Both axes are drawn from 0 to 1, so the points are meant to be rates or probabilities.
struct Chart {
    std::string title;
    std::string x_label;
    std::string y_label;
    std::vector<std::pair<double, double>> points;
};

std::optional<double> finite_number(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// A pair is dropped as a whole when either side is missing or not finite, so the remaining x and y
// values stay matched.
void add_point(Chart& chart, const Json& x, const Json& y) {
    const auto px = finite_number(x);
    const auto py = finite_number(y);
    if (px && py) chart.points.emplace_back(*px, *py);
}

// The trail is the key of the object being searched, not the full path, so charts under equal keys
// in different branches share a title. At the top level it is empty. Only objects are searched
// further: curves inside a list get no chart but still show up in the tables.
void find_charts(const Json& map, const std::string& trail, std::vector<Chart>& charts) {
    const auto calibration = map.find("calibration");
    if (calibration != map.end() && calibration->is_array() && !calibration->empty()) {
        Chart chart{trail + " reliability", "Predicted probability", "Observed", {}};
        for (const Json& entry : *calibration) {
            if (entry.is_object()) add_point(chart, entry.value("predicted", Json()), entry.value("observed", Json()));
        }
        charts.push_back(std::move(chart));
    }
    const auto roc = map.find("roc_curve");
    if (roc != map.end() && roc->is_object()) {
        Chart chart{trail + " ROC", "False positive rate", "True positive", {}};
        // Gives the two references below something to refer to when a rate is missing or not an
        // array; the loop then runs zero times and the chart is drawn without points.
        const Json empty = Json::array();
        const Json& fpr = roc->contains("false_positive_rate") && (*roc)["false_positive_rate"].is_array()
                              ? (*roc)["false_positive_rate"] : empty;
        const Json& tpr = roc->contains("true_positive_rate") && (*roc)["true_positive_rate"].is_array()
                              ? (*roc)["true_positive_rate"] : empty;
        // Stops at the shorter list, so surplus values on one side are ignored.
        for (std::size_t i = 0; i < std::min(fpr.size(), tpr.size()); ++i) add_point(chart, fpr[i], tpr[i]);
        charts.push_back(std::move(chart));
    }
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().is_object()) find_charts(it.value(), it.key(), charts);
    }
}

std::string two_decimals(double value) { return format_fixed(value, 2); }

std::string svg_text(int x, int y, const std::string& text) {
    return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" fill=\"#cfdae0\" font-size=\"13\" font-family=\"sans-serif\">" + html_escape(text) + "</text>";
}

std::string render_chart(const Chart& chart) {
    const std::string title = html_escape(chart.title);
    std::string out = "<svg viewBox=\"0 0 380 330\" role=\"img\" aria-label=\"" + title + "\">";
    out += "<rect width=\"380\" height=\"330\" fill=\"#13232c\"/>";
    out += "<path d=\"M50 40 V270 H340\" stroke=\"#a5b6be\" fill=\"none\"/>";
    // The dashed diagonal marks y = x, which is perfect calibration in a reliability chart and
    // chance level in a ROC chart.
    out += "<path d=\"M50 270 L330 50\" stroke=\"#53656d\" stroke-dasharray=\"5,5\" fill=\"none\"/>";
    for (const auto& [x, y] : chart.points) {
        // The plot area is 280 wide and 220 high with its origin at (50, 270). SVG y grows
        // downwards, hence the subtraction: the point (0.5, 0.25) lands at (190, 215). Values
        // outside 0 to 1 are drawn on the border.
        const double cx = 50.0 + 280.0 * std::clamp(x, 0.0, 1.0);
        const double cy = 270.0 - 220.0 * std::clamp(y, 0.0, 1.0);
        out += "<circle cx=\"" + two_decimals(cx) + "\" cy=\"" + two_decimals(cy) + "\" r=\"4\" fill=\"#80d7c6\"/>";
    }
    // svg_text escapes its argument, so it gets the raw title; the escaped copy above would be
    // escaped twice and show its entities as text.
    out += svg_text(50, 25, chart.title);
    out += svg_text(100, 310, chart.x_label);
    out += svg_text(8, 42, chart.y_label);
    out += svg_text(42, 287, "0");
    out += svg_text(325, 287, "1");
    return out + "</svg>";
}

}  // namespace

std::string html_escape(const std::string& text) { return escape_markup(text, "&#x27;"); }

std::string render_html_report(const Json& data, const std::string& title) {
    const Json safe = json_safe(data);
    std::vector<Chart> charts;
    // find_charts reads keys and therefore needs an object; any other value is shown only through
    // render.
    if (safe.is_object()) find_charts(safe, "", charts);

    // The policy blocks scripts and outside resources and allows inline styles, which the style
    // block needs. An external font, style sheet or script added to the page would not load
    // without changing it.
    std::string html = "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                       "style-src 'unsafe-inline'; img-src data:\">";
    html += "<title>" + html_escape(title) + "</title><style>" + kStyle + "</style></head><body><main>";
    html += "<h1>" + html_escape(title) + "</h1>";
    html += "<p class=\"muted\">Generated locally · " + html_escape(utc_now_text()) + "</p>";
    html += std::string("<p class=\"notice\">") + kNotice + "</p>";
    html += "<div class=\"plots\">";
    for (const auto& chart : charts) html += render_chart(chart);
    html += "</div>";
    html += render(safe);
    html += std::string("<h2>Interpretation</h2><p>") + kInterpretation + "</p></main></body></html>\n";
    return html;
}

fs::path export_html_report(const fs::path& path, const Json& data, const std::string& title) {
    // The page is complete before the disk is touched, so an exception while rendering leaves an
    // existing report as it was.
    const std::string html = render_html_report(data, title);
    if (path.has_parent_path()) create_private_directories(path.parent_path());
    write_file_atomic(path, html);
    return path;
}

}  // namespace tavrin
