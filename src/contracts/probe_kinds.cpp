/*
 * Sorts probe kinds into overlapping groups and routes a kind to one response channel. The lists
 * are fixed at compile time and matched by exact, case-sensitive text. Routing has a semantic list
 * of its own, so adding a kind to a group does not by itself move it to the semantic channel.
 */
#include "contracts/probe_kinds.hpp"

#include <algorithm>
#include <array>

namespace tavrin {

namespace {
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& kinds, std::string_view kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

constexpr std::array<std::string_view, 10> kOrthographic{"letter", "letter_group", "first", "last", "position",
                                                         "prefix", "suffix",       "bigram", "trigram", "length"};
constexpr std::array<std::string_view, 3> kRecognition{"word", "recognition", "finalist"};
constexpr std::array<std::string_view, 3> kSemantic{"category", "contrast", "semantic"};
constexpr std::array<std::string_view, 3> kGraded{"semantic", "semantic_group", "contrast"};
constexpr std::array<std::string_view, 2> kControl{"neutral", "fixation"};
// The union of kSemantic and kGraded: category is not graded and semantic_group is absent from
// kSemantic, yet both answer on the semantic channel.
constexpr std::array<std::string_view, 4> kSemanticChannel{"semantic", "semantic_group", "category", "contrast"};
}  // namespace

bool is_orthographic_kind(std::string_view kind) { return contains(kOrthographic, kind); }
bool is_recognition_kind(std::string_view kind) { return contains(kRecognition, kind); }
bool is_semantic_kind(std::string_view kind) { return contains(kSemantic, kind); }
bool is_graded_kind(std::string_view kind) { return contains(kGraded, kind); }
bool is_control_kind(std::string_view kind) { return contains(kControl, kind); }

// Recognition is the fallback, so control kinds such as "neutral" and names found in no list land
// there too.
std::string channel_for_kind(std::string_view kind) {
    if (contains(kSemanticChannel, kind)) return SEMANTIC_CHANNEL;
    if (is_orthographic_kind(kind)) return LETTER_CHANNEL;
    return RECOGNITION_CHANNEL;
}

}  // namespace tavrin
