/*
 * Applies a minimum quality to a window in place; a quality equal to the threshold passes.
 */
#include "signals/quality_threshold.hpp"

#include "contracts/flags.hpp"

#include <cmath>

namespace tavrin {

void apply_quality_threshold(ResponseWindow& window, double threshold) {
    // Comes first because NaN compares false with any threshold and would pass.
    if (!std::isfinite(window.quality)) window.quality = 0.0;
    if (window.quality < threshold) {
        window.valid = false;
        window.flags.emplace_back("below_protocol_quality_threshold");
        normalize_flags(window.flags);
    }
}

}  // namespace tavrin
