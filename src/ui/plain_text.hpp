#pragma once

#include "core/json.hpp"

#include <QString>

#include <string>

namespace tavrin::ui {

// A member of a stored record, or null when the record is not an object or lacks it: the
// interface reads records that older versions or damaged files may shape differently.
const Json& member_or_null(const Json& object, const char* key);

// A value as the interface writes it inside texts: strings as they are, numbers in their
// shortest round-trip decimal form, lists in brackets with ", " between items, objects as
// compact JSON, true/false/null as spelled in JSON.
std::string plain_text(const Json& value);

// The same as a QString.
QString plain_qtext(const Json& value);

// A share as a percentage with the given decimals and a percent sign ("50.0%"); the number
// is written with a "." whatever the process locale.
std::string percent_text(double share, int decimals);

// A number with a fixed count of decimals, locale-independent.
std::string fixed_text(double value, int decimals);

// A number as printf's %.{precision}g writes it in the C locale.
std::string general_text(double value, int precision);

// A whole number with comma thousands separators ("20,000").
std::string grouped_count(long long count);

// A JSON text with two-space indentation, for the read-only text dialogs.
QString indented_json(const Json& value);

}  // namespace tavrin::ui
