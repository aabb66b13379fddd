#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Microseconds since the Unix epoch of a stored UTC time ("2026-12-15T02:45:08.123456+00:00");
// none for any other text.
std::optional<std::int64_t> parse_utc_micros(std::string_view text);

// Wall-clock text for monotonic times of one session. A session's `created` time and the
// monotonic time stamp of its "session_started" event are read back to back when the store
// creates it; that pair converts every other monotonic time of the session.
class SessionClock {
public:
    // From the session record and its ledger; without either time the clock is unknown.
    SessionClock(const Json& session, const Json& events);

    bool known() const { return offset_ns_.has_value(); }
    // Wall-clock nanoseconds since the epoch minus monotonic nanoseconds.
    std::optional<std::int64_t> offset_ns() const { return offset_ns_; }
    // UTC ISO 8601 with milliseconds and "+00:00"; none when the clock is unknown.
    std::optional<std::string> utc_text_ms(std::int64_t monotonic_ns) const;

private:
    std::optional<std::int64_t> offset_ns_;
};

}  // namespace tavrin
