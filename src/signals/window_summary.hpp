#pragma once

#include "contracts/matrix.hpp"

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace tavrin {

// The summary vector holds one block per statistic, in this order; within a block the entries
// follow the feature order, so entry block * F + j is (SUMMARY_BLOCKS[block], feature j).
inline constexpr std::array<std::string_view, 4> SUMMARY_BLOCKS = {"mean", "std", "peak", "slope"};

// Summarises the after-onset usable rows of a baseline-subtracted series (one row per time in
// `times`, seconds after onset). Non-finite values are ignored; a feature without finite values
// gets a missing mean and peak and a std and slope of 0. Without rows every entry is missing.
std::vector<float> summary_vector(const MatrixXfR& rows, std::span<const double> times, int feature_count);

}  // namespace tavrin
