/*
 * Turns stored JSON values and numbers into display text without using the process locale. The
 * JSON functions replace invalid UTF-8 when they dump a value, and the number functions spell
 * non-finite values as words, so unusual records still produce text. The functions share no state
 * and can be called in any order.
 */
#include "ui/plain_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace tavrin::ui {

namespace {

// Shown texts may come from damaged files; a bad byte must not stop the display.
constexpr auto kReplaceInvalid = Json::error_handler_t::replace;

}  // namespace

std::string plain_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        std::string text = "[";
        // Items go through plain_text again, so nested strings also lose their quotes: ["a", [1,
        // 2]] becomes [a, [1, 2]].
        for (std::size_t i = 0; i < value.size(); ++i) text += (i ? ", " : "") + plain_text(value[i]);
        return text + "]";
    }
    return value.dump(-1, ' ', false, kReplaceInvalid);
}

QString plain_qtext(const Json& value) { return QString::fromStdString(plain_text(value)); }

std::string fixed_text(double value, int decimals) {
    // Non-finite values are spelled out here, so the conversion below sees finite numbers only.
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    return std::string(buffer.data(), result.ptr);
}

std::string general_text(double value, int precision) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, precision);
    return std::string(buffer.data(), result.ptr);
}

std::string percent_text(double share, int decimals) { return fixed_text(share * 100.0, decimals) + "%"; }

std::string grouped_count(long long count) {
    const std::string digits = std::to_string(count < 0 ? -count : count);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains: for 20000, at i = 2 three
        // digits are left, which gives "20,000".
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return count < 0 ? "-" + text : text;
}

QString indented_json(const Json& value) { return QString::fromStdString(value.dump(2, ' ', false, kReplaceInvalid)); }

const Json& member_or_null(const Json& object, const char* key) {
    // The null is static because a reference to it is returned; a found member's reference lasts
    // only as long as the record it belongs to.
    static const Json null_value = nullptr;
    if (!object.is_object()) return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

}  // namespace tavrin::ui
