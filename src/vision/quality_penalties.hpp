#pragma once

#include <string>
#include <vector>

namespace tavrin {

// Product over the distinct flags of their penalty factors (1 for a flag without one).
double quality_from_flags(const std::vector<std::string>& flags);

}  // namespace tavrin
