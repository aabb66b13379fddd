#pragma once

#include "core/json.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrin {

// The top-level keys of vocabulary.json but its entries.
struct PackMetadata {
    Json metadata = Json::object();  // every top-level key but "entries", in file order
    bool has_entries = false;
    std::optional<Json> entries_not_a_list;  // "entries" when it is present but not a list
};

// Nesting deeper than this is refused before it is copied, so hostile input cannot exhaust the
// stack of the recursive copy.
inline constexpr std::size_t PACK_JSON_MAX_DEPTH = 256;

// Bytes the JSON parser may read past the end of the text; the caller's buffer must hold them.
std::size_t pack_json_padding();

// vocabulary.json read in two passes over one parse of its text: the metadata first, then the
// entries straight into their records, with no document of the whole file in between. Work that
// needs only the metadata (reading the array files) can go on between the passes.
//
// Malformed or too deeply nested JSON fails with "Malformed JSON: {reason}" (in the entries only
// when they are read); a text that is JSON but not an object fails with "Unsupported vocabulary
// pack schema".
class PackDocumentReader {
public:
    // The text's buffer holds at least `pack_json_padding()` bytes after the text.
    PackDocumentReader(std::string_view text, std::size_t buffer_size);
    ~PackDocumentReader();
    PackDocumentReader(const PackDocumentReader&) = delete;
    PackDocumentReader& operator=(const PackDocumentReader&) = delete;

    PackMetadata metadata();
    // The entries list's records; none when there is no list.
    std::vector<Json> entries();

private:
    struct Parse;
    std::unique_ptr<Parse> parse_;
};

}  // namespace tavrin
