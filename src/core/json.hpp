#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tavrin {

// Stored and exported records keep their key order.
using Json = nlohmann::ordered_json;

// One line, no spaces: ", " and ": " separators are not used.
std::string dump_compact(const Json& value);

// Two-space indentation, UTF-8 text kept as it is.
std::string dump_indented(const Json& value);

// Every non-ASCII character written as a \uXXXX escape; indent < 0 gives one line.
std::string dump_ascii(const Json& value, int indent = -1);

// Throws tavrin::Error naming the first path that holds NaN or infinity, e.g. "$.trials[3].score".
void require_finite(const Json& value);

// True when no number anywhere in the value is NaN or infinite.
bool is_finite_json(const Json& value);

// A copy with every non-finite number replaced by null.
Json with_null_for_non_finite(const Json& value);

// Deepest nesting of arrays and objects read from outside; far beyond any record we write.
inline constexpr int MAX_JSON_DEPTH = 256;

// False when arrays and objects in the text nest deeper than `max_depth`; a linear scan that
// builds nothing, so it is safe on any input.
bool nests_within(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// Parses UTF-8 JSON text; throws tavrin::Error with the parser's reason on malformed input or on
// nesting deeper than MAX_JSON_DEPTH, checked before any value is built.
Json parse_json(const std::string& text);

}  // namespace tavrin
