#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// Response channels: which score of an estimate answers a probe kind.
inline constexpr const char* LETTER_CHANNEL = "letter";
inline constexpr const char* SEMANTIC_CHANNEL = "semantic";
inline constexpr const char* RECOGNITION_CHANNEL = "recognition";

bool is_orthographic_kind(std::string_view kind);  // the ten letter-level kinds
bool is_recognition_kind(std::string_view kind);   // word, recognition, finalist
bool is_semantic_kind(std::string_view kind);      // category, contrast, semantic
bool is_graded_kind(std::string_view kind);        // semantic, semantic_group, contrast
bool is_control_kind(std::string_view kind);       // neutral, fixation

// The one routing from probe kind to response channel used by training, scoring and every engine.
std::string channel_for_kind(std::string_view kind);

}  // namespace tavrin
