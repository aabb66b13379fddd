/*
 * Converts between numbers and text with std::from_chars and std::to_chars, which ignore the
 * process locale. Both parsers follow one path: drop an acceptable plus sign, convert, then insist
 * that the conversion succeeded and consumed the whole text.
 */
#include "core/numbers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

namespace tavrin {

namespace {

// from_chars takes no leading plus sign; a leading minus it handles itself.
std::string_view without_plus(std::string_view text) {
    // A plus is dropped only when no minus follows, so "+-5" keeps its plus and fails, as does a
    // lone "+".
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    return text;
}

}  // namespace

std::optional<double> parse_real(std::string_view text) {
    text = without_plus(text);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out-of-range input such as "1e999" sets error, and trailing text as in "7.5x" leaves end
    // short; both give none.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    text = without_plus(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string format_fixed(double value, int decimals) {
    // The upper bound keeps the longest result at 309 + 1 + 1 + 60 = 371 characters, within the
    // 400-character buffer.
    decimals = std::clamp(decimals, 0, 60);
    // 309 digits before the point at most, plus sign, point and the decimals.
    std::array<char, 400> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    if (error != std::errc()) return "nan";
    return std::string(buffer.data(), end);
}

}  // namespace tavrin
