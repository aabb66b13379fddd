#pragma once

#include "core/json.hpp"
#include "core/random.hpp"

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace tavrin {

// Entry pairs that the pack's sense records call related (shared sense id, synonym or hypernym).
struct RelatednessPairs {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // a < b, distinct, after the cap
    double population_rate = 0.0;                             // before the cap
};

inline constexpr std::size_t LARGEST_RELATEDNESS_GROUP = 64;
inline constexpr std::size_t MAX_POSITIVE_PAIRS = 6000;

// Groups the `count` records by their relatedness keys; groups of 2..64 members give all their
// pairs. More than MAX_POSITIVE_PAIRS pairs are thinned uniformly with `random`.
RelatednessPairs relatedness_pairs(std::span<const Json> records, std::size_t count, Random& random);

}  // namespace tavrin
