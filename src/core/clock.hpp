#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

// Nanoseconds of the process's monotonic clock; every `_ns` value uses this one source.
std::int64_t monotonic_ns();

// Current UTC time as ISO 8601 with microseconds and "+00:00", e.g. "2026-12-15T02:45:08.123456+00:00".
std::string utc_now_text();

// The same text for a given count of microseconds since the Unix epoch.
std::string utc_text_from_micros(std::int64_t micros_since_epoch);

}  // namespace tavrin
