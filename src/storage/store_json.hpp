#pragma once

#include "core/json.hpp"

#include <string>

namespace tavrin {

// The store's encoding: compact, UTF-8 kept as it is. NaN, infinity and invalid UTF-8 are refused
// with tavrin::Error before anything is written.
std::string store_dumps(const Json& value);

// A copy without any map entry named frame, camera_frame, frames, vector, baseline, series, values
// or landmarks, at any depth: exports never carry frames, landmarks or feature arrays.
Json without_bulky_keys(const Json& value);

}  // namespace tavrin
