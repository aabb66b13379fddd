#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Numbers read and written as text, always with a decimal point. Qt sets the process locale from
// the environment, and a comma-decimal locale changes what strtod and printf("%f") read and write,
// so stored and shown numbers go through these instead.

// The whole text as a real number ("7.5", "-1e3", "nan", "inf"); none when anything is left over.
std::optional<double> parse_real(std::string_view text);

// The whole text as a decimal integer with an optional sign; none when it does not fit.
std::optional<std::int64_t> parse_integer(std::string_view text);

// Fixed-point text with exactly `decimals` digits after the point, e.g. format_fixed(0.954, 2) == "0.95".
std::string format_fixed(double value, int decimals);

}  // namespace tavrin
