#pragma once

#include <string>
#include <vector>

namespace tavrin {

// Sorts and removes duplicates in place: flag lists are always kept in this form.
void normalize_flags(std::vector<std::string>& flags);

}  // namespace tavrin
