#pragma once

#include "core/json.hpp"

namespace tavrin {

// A member of a stored record, or null when the record is no object or lacks it; stored records
// from older versions may miss any key.
inline const Json& json_field(const Json& object, const char* key) {
    static const Json null_value;
    if (!object.is_object()) return null_value;
    const auto found = object.find(key);
    return found == object.end() ? null_value : *found;
}

}  // namespace tavrin
