#pragma once

#include "core/json.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrin {

// vocabulary.json read in one pass straight into the pack's metadata and its entry records,
// without an intermediate document of the whole file.
struct PackDocument {
    Json metadata = Json::object();  // every top-level key but "entries", in file order
    std::optional<Json> entries;     // "entries" when it is not a list; the list lives in `records`
    bool has_entries = false;
    std::vector<Json> records;       // the entries, when "entries" is a list
};

// Nesting deeper than this is refused before it is copied, so hostile input cannot exhaust the
// stack of the recursive copy.
inline constexpr std::size_t PACK_JSON_MAX_DEPTH = 256;

// Bytes the JSON parser may read past the end of the text; the caller's buffer must hold them.
std::size_t pack_json_padding();

// Parses the text; the buffer behind it holds at least `pack_json_padding()` further bytes.
// Malformed or too deeply nested JSON fails with "Malformed JSON: {reason}"; a document that is
// not an object fails with "Unsupported vocabulary pack schema".
PackDocument parse_pack_document(std::string_view text, std::size_t buffer_size);

}  // namespace tavrin
