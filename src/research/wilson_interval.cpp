/*
 * Computes the Wilson score interval of a proportion, as a pair of bounds or as a JSON array, with
 * no value or null when the total is not positive.
 */
#include "research/metrics.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin {

std::optional<Interval> wilson_interval(double successes, double total, double z) {
    // Negated so that a NaN total is turned away too.
    if (!(total > 0.0)) return std::nullopt;
    const double n = total;
    const double p = successes / n;
    const double z2 = z * z;
    const double denominator = 1.0 + z2 / n;
    const double centre = (p + z2 / (2.0 * n)) / denominator;
    const double radius = z * std::sqrt(p * (1.0 - p) / n + z2 / (4.0 * n * n)) / denominator;
    // Rounding could push a bound just outside 0 to 1. For 8 of 10 at z = 1.96 the result is about
    // 0.49 to 0.94.
    return Interval{std::max(0.0, centre - radius), std::min(1.0, centre + radius)};
}

Json wilson_json(double successes, double total, double z) {
    const auto interval = wilson_interval(successes, total, z);
    return interval ? Json::array({(*interval)[0], (*interval)[1]}) : Json(nullptr);
}

}  // namespace tavrin
