#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// An inline SVG line chart of one series over probe numbers 1, 2, ...: a polyline through the
// finite values (gaps where a value is missing), the y range printed at the axis, no script. With
// `invert_y` smaller values are drawn higher (ranks, where 1 is best).
std::string svg_line_chart(const std::string& title, const std::string& y_label,
                           const std::vector<std::optional<double>>& values, bool invert_y = false);

}  // namespace tavrin
