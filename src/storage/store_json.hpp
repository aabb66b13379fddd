#pragma once

#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The store's encoding: compact, UTF-8 kept as it is. NaN, infinity and invalid UTF-8 are refused
// with tavrin::Error before anything is written.
std::string store_dumps(const Json& value);

// A copy without any map entry named frame, camera_frame, frames, vector, baseline, series, values
// or landmarks, at any depth: exports never carry frames, landmarks or feature arrays.
Json without_bulky_keys(const Json& value);

// The text of a JSON object without its top-level member `key` (the other members' texts as they
// are), found without decoding any value; none when the text is not an object it can walk.
std::optional<std::string> without_member(std::string_view object_text, std::string_view key);

}  // namespace tavrin
