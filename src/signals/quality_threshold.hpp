#pragma once

#include "contracts/response_window.hpp"

namespace tavrin {

// A session's quality rule on a cut window: a non-finite quality counts as 0, and a window below
// the threshold becomes unusable with the flag "below_protocol_quality_threshold".
void apply_quality_threshold(ResponseWindow& window, double threshold);

}  // namespace tavrin
