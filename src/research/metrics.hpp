#pragma once

#include "core/json.hpp"

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace tavrin {

inline constexpr double WILSON_Z95 = 1.959963984540054;

using Interval = std::array<double, 2>;

// Wilson score interval of successes out of total, clipped to [0, 1]; none when total <= 0.
std::optional<Interval> wilson_interval(double successes, double total, double z = WILSON_Z95);
// The same as a JSON [low, high], or null.
Json wilson_json(double successes, double total, double z = WILSON_Z95);

// Reliability bins of probabilities against labels: "ece", "bins", "bin_count".
Json calibration_curve(std::span<const double> labels, std::span<const double> probabilities, int bins = 10);

// Accuracy, ranking and calibration summaries of binary predictions; labels must be 0 or 1.
Json binary_metrics(std::span<const double> labels, std::span<const double> probabilities, double threshold = 0.5);

// Top-k, reciprocal rank, chance and information per probe over committed session results
// that carry their revealed target.
Json ranking_metrics(const std::vector<Json>& results);

}  // namespace tavrin
