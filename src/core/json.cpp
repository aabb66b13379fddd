/*
 * Writes, checks, cleans and parses JSON values. Parsing scans the raw text for depth before the
 * library builds anything, then turns the library's exceptions into Error. The two finiteness
 * checks share one recursive search, while the null replacement walks the value on its own.
 * Checking has to come before writing, because dump prints NaN and infinity as null without
 * complaint.
 */
#include "core/json.hpp"

#include "core/error.hpp"

#include <cmath>
#include <optional>

namespace tavrin {

std::string dump_compact(const Json& value) { return value.dump(); }

std::string dump_indented(const Json& value) { return value.dump(2); }

std::string dump_ascii(const Json& value, int indent) { return value.dump(indent, ' ', true); }

namespace {

// Depth-first search in stored order that stops at the first hit. Each level extends the path, so
// the second element of a root field "a" is reported as "$.a[1]". Integers, texts, booleans and
// null cannot be non-finite and give nothing.
std::optional<std::string> first_non_finite(const Json& value, const std::string& path) {
    if (value.is_number_float()) {
        if (!std::isfinite(value.get<double>())) return path;
        return std::nullopt;
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (auto found = first_non_finite(it.value(), path + "." + it.key())) return found;
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto found = first_non_finite(value[i], path + "[" + std::to_string(i) + "]")) return found;
        }
    }
    return std::nullopt;
}

}  // namespace

bool is_finite_json(const Json& value) { return !first_non_finite(value, "$").has_value(); }

void require_finite(const Json& value) {
    if (auto path = first_non_finite(value, "$")) {
        throw Error("JSON value at " + *path + " is not a finite number");
    }
}

Json with_null_for_non_finite(const Json& value) {
    if (value.is_number_float()) {
        return std::isfinite(value.get<double>()) ? value : Json(nullptr);
    }
    if (value.is_object()) {
        Json copy = Json::object();
        // Keys are inserted in iteration order, so the copy keeps the order of the original.
        for (auto it = value.begin(); it != value.end(); ++it) copy[it.key()] = with_null_for_non_finite(it.value());
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const auto& item : value) copy.push_back(with_null_for_non_finite(item));
        return copy;
    }
    return value;
}

// With max_depth 1, "[1]" passes and "[[1]]" fails at the second bracket. Siblings do not add up,
// since closing one lowers the depth again.
bool nests_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside a string are text, not nesting. A backslash shields exactly one
        // character, so an escaped quote does not end the string, while a quote after a doubled
        // backslash does.
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if (c == ']' || c == '}') {
            // Surplus or mismatched closers are not judged here; the parser refuses such text.
            --depth;
        }
    }
    return true;
}

Json parse_json(const std::string& text) {
    // Copying, comparing and writing a value recurse once per level, so depth is refused up front.
    if (!nests_within(text, MAX_JSON_DEPTH)) {
        throw Error("Malformed JSON: nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    }
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw Error(std::string("Malformed JSON: ") + error.what());
    }
}

}  // namespace tavrin
