#pragma once

#include <nlohmann/json.hpp>

#include <string>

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

// Parses UTF-8 JSON text; throws tavrin::Error with the parser's reason on malformed input.
Json parse_json(const std::string& text);

}  // namespace tavrin
