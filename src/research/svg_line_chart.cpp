/*
 * Builds the chart as SVG text in two passes: the first finds the range of the finite values, the
 * second maps each value into a fixed plot box and extends the path. The axis labels then come
 * from that same range. No state is kept between calls.
 */
#include "research/svg_line_chart.hpp"

#include "core/numbers.hpp"
#include "research/html_report.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

// Plot box in viewBox units; the axis path below repeats these numbers literally, so they must
// change together.
constexpr double kLeft = 50, kRight = 360, kTop = 40, kBottom = 200;

// Larger magnitudes get fewer decimals: 123.4 prints 123, 12.34 prints 12.3 and 1.5 prints 1.500.
std::string short_number(double value) {
    const double magnitude = std::abs(value);
    return format_fixed(value, magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : 3);
}

}  // namespace

std::string svg_line_chart(const std::string& title, const std::string& y_label,
                           const std::vector<std::optional<double>>& values, bool invert_y) {
    double low = 0, high = 0;
    bool any = false;
    for (const auto& value : values) {
        if (!value || !std::isfinite(*value)) continue;
        low = any ? std::min(low, *value) : *value;
        high = any ? std::max(high, *value) : *value;
        any = true;
    }
    // Prevents a zero divisor for a flat or empty series: values that are all 3 get the range 3 to
    // 4.
    if (high - low < 1e-12) high = low + 1.0;
    // At least 1, so a single value lands at x = 50; with five values, index 2 lands at 50 + 310 *
    // 2 / 4 = 205.
    const double count = static_cast<double>(std::max<std::size_t>(values.size(), 2) - 1);
    std::string svg = "<svg viewBox=\"0 0 380 240\" role=\"img\" aria-label=\"" + html_escape(title) + "\">";
    svg += "<rect width=\"380\" height=\"240\" fill=\"#13232c\"/>";
    svg += "<path d=\"M50 40 V200 H360\" stroke=\"#a5b6be\" fill=\"none\"/>";
    std::string path;
    bool pen_down = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i] || !std::isfinite(*values[i])) {
            // Lifting the pen makes the next finite value start a new subpath, so no line bridges
            // the gap.
            pen_down = false;
            continue;
        }
        double share = (*values[i] - low) / (high - low);
        if (invert_y) share = 1.0 - share;
        const double x = kLeft + (kRight - kLeft) * static_cast<double>(i) / count;
        // SVG y grows downwards, hence the subtraction: a share of 0.5 gives 200 - 160 * 0.5 =
        // 120.
        const double y = kBottom - (kBottom - kTop) * share;
        path += (pen_down ? " L" : " M") + format_fixed(x, 2) + " " + format_fixed(y, 2);
        pen_down = true;
    }
    if (!path.empty()) svg += "<path d=\"" + path.substr(1) + "\" stroke=\"#80d7c6\" stroke-width=\"2\" fill=\"none\"/>";
    const std::string top = short_number(invert_y ? low : high);
    const std::string bottom = short_number(invert_y ? high : low);
    svg += "<g fill=\"#cfdae0\" font-size=\"13\" font-family=\"sans-serif\">";
    svg += "<text x=\"50\" y=\"25\">" + html_escape(title) + "</text>";
    svg += "<text x=\"44\" y=\"45\" text-anchor=\"end\">" + top + "</text>";
    svg += "<text x=\"44\" y=\"204\" text-anchor=\"end\">" + bottom + "</text>";
    svg += "<text x=\"205\" y=\"228\" text-anchor=\"middle\">Probe (1–" + std::to_string(values.size()) + ")</text>";
    svg += "<text x=\"8\" y=\"120\" transform=\"rotate(-90 8 120)\" text-anchor=\"middle\">" + html_escape(y_label) + "</text>";
    return svg + "</g></svg>";
}

}  // namespace tavrin
