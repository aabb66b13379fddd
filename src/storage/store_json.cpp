/*
 * Encodes values for the store and cuts parts out of stored or exported JSON. store_dumps refuses
 * whatever could not be read back, without_bulky_keys filters decoded values recursively, and
 * without_member works on raw text without parsing it. The scanning helpers share one convention:
 * they take an index and return the index just past what they skipped, and the string and value
 * scanners return END when the text stops too early.
 */
#include "storage/store_json.hpp"

#include "core/error.hpp"

#include <array>
#include <string_view>

namespace tavrin {

namespace {

constexpr std::array<std::string_view, 8> BULKY_KEYS{"frame",  "camera_frame", "frames", "vector",
                                                     "baseline", "series",     "values", "landmarks"};

bool is_bulky_key(std::string_view key) {
    for (const auto bulky : BULKY_KEYS) {
        if (key == bulky) return true;
    }
    return false;
}

constexpr std::size_t END = std::string_view::npos;

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
    return at;
}

// Just past the string whose opening quote is at `at`; END when it does not close.
std::size_t skip_string(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1;; ++i) {
        i = text.find('"', i);
        // The opening quote stops the backward count, so it cannot run past the start of the
        // string. One backslash before a quote means the search goes on behind it; two are an
        // escaped backslash, so the quote closes the string.
        if (i == END) return END;
        // A quote after an odd run of backslashes is escaped.
        std::size_t backslashes = 0;
        while (text[i - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return i + 1;
    }
}

// Just past the value starting at `at`; END when the text ends inside it.
std::size_t skip_value(std::string_view text, std::size_t at) {
    if (at >= text.size()) return END;
    if (text[at] == '"') return skip_string(text, at);
    if (text[at] != '[' && text[at] != '{') {
        // Numbers, true, false and null end at the next delimiter and are not validated.
        const std::size_t end = text.find_first_of(",]} \n\r\t", at);
        return end == END ? text.size() : end;
    }
    // Both bracket kinds share one counter: in [1,{"a":2}] the depth goes 1, 2, 1, 0, and the
    // value ends at that 0.
    int depth = 0;
    for (std::size_t i = at; i < text.size();) {
        const char c = text[i];
        // Strings are skipped whole, so brackets inside them do not count.
        if (c == '"') {
            i = skip_string(text, i);
            if (i == END) return END;
            continue;
        }
        ++i;
        if (c == '[' || c == '{') ++depth;
        if ((c == ']' || c == '}') && --depth == 0) return i;
    }
    return END;
}

}  // namespace

// Copies the kept members one by one into a new object. Removing b from {"a":1, "b":[2], "c":3}
// gives {"a":1,"c":3}. If the key occurs more than once, each occurrence is dropped.
std::optional<std::string> without_member(std::string_view object_text, std::string_view key) {
    std::size_t at = skip_space(object_text, 0);
    if (at >= object_text.size() || object_text[at] != '{') return std::nullopt;
    std::string kept = "{";
    at = skip_space(object_text, at + 1);
    if (at < object_text.size() && object_text[at] == '}') return kept + '}';
    while (at < object_text.size() && object_text[at] == '"') {
        const std::size_t name_end = skip_string(object_text, at);
        if (name_end == END) return std::nullopt;
        const std::size_t colon = skip_space(object_text, name_end);
        if (colon >= object_text.size() || object_text[colon] != ':') return std::nullopt;
        const std::size_t value_start = skip_space(object_text, colon + 1);
        const std::size_t value_end = skip_value(object_text, value_start);
        if (value_end == END) return std::nullopt;
        // Compares the name between its quotes: for "ab" at index 0, name_end is 4 and the length
        // 2. The raw spelling is compared, so a name written with escapes does not match its
        // decoded form.
        if (object_text.substr(at + 1, name_end - at - 2) != key) {
            // The comma depends on what was kept, not on what was read, so dropping the first
            // member leaves no leading comma.
            if (kept.size() > 1) kept += ',';
            kept.append(object_text.substr(at, value_end - at));
        }
        at = skip_space(object_text, value_end);
        if (at < object_text.size() && object_text[at] == '}') return kept + '}';
        if (at >= object_text.size() || object_text[at] != ',') return std::nullopt;
        at = skip_space(object_text, at + 1);
    }
    // Reached when no quoted name follows an opening brace or a comma, as in {"a":1,}.
    return std::nullopt;
}

std::string store_dumps(const Json& value) {
    // Must come before encoding, because the JSON library writes NaN and infinity as null without
    // an error.
    require_finite(value);
    std::string text;
    try {
        text = dump_compact(value);
    } catch (const nlohmann::json::type_error&) {
        throw Error("Text to store is not valid UTF-8");
    }
    // What the store writes it must be able to read back.
    if (!nests_within(text)) throw Error("Value to store nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    return text;
}

// A bulky key goes with everything below it, while array items keep their places: [{"frame":1}]
// becomes [{}].
Json without_bulky_keys(const Json& value) {
    if (value.is_object()) {
        Json copy = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!is_bulky_key(it.key())) copy[it.key()] = without_bulky_keys(it.value());
        }
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const auto& item : value) copy.push_back(without_bulky_keys(item));
        return copy;
    }
    return value;
}

}  // namespace tavrin
