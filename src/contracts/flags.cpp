/*
 * Sorts first, because std::unique drops only repeats that stand side by side.
 */
#include "contracts/flags.hpp"

#include <algorithm>

namespace tavrin {

void normalize_flags(std::vector<std::string>& flags) {
    std::sort(flags.begin(), flags.end());
    flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
}

}  // namespace tavrin
