#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// NFKC with full case folding, then surrounding white space trimmed: the one form every word
// look-up uses, so "STRASSE" and "straße" meet. Invalid UTF-8 is replaced, never rejected.
std::string normalize_word(std::string_view word);

// Upper case for display (probe texts); ICU's full mapping, so "straße" shows as "STRASSE".
std::string upper_case(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tavrin
