#pragma once

#include <set>
#include <string>
#include <string_view>

namespace tavrin {

// 32 lower-case hexadecimal digits: session and model ids.
bool is_hex_id(std::string_view text);

// Throws tavrin::InvalidArgument("Invalid session identifier") unless `session_id` is a hex id.
void require_session_id(std::string_view session_id);

// One ASCII letter or digit followed by up to 31 letters, digits, underscores or hyphens.
bool is_valid_pseudonym(std::string_view pseudonym);

// Throws tavrin::InvalidArgument with the pseudonym sentence unless the pseudonym is valid.
void require_pseudonym(std::string_view pseudonym);

// "P" and the smallest n >= 1, at least three digits, that `taken` does not hold.
std::string next_default_pseudonym(const std::set<std::string>& taken);

}  // namespace tavrin
