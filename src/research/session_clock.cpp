/*
 * Turns a session's monotonic time stamps into wall-clock text. The constructor parses the
 * creation time, finds the start event and keeps the difference of the two as one offset, which
 * later conversions add. If either time is missing or malformed the offset stays unset and
 * conversions give none.
 */
#include "research/session_clock.hpp"

#include "core/clock.hpp"

#include <chrono>

namespace tavrin {

namespace {

// Takes plain digits alone, so signs and spaces inside a field are refused.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> parse_utc_micros(std::string_view text) {
    // Exactly the store's form: "YYYY-MM-DDTHH:MM:SS.ffffff+00:00".
    if (text.size() != 32 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || text.substr(26) != "+00:00") {
        return std::nullopt;
    }
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    const auto micros = digits(text, 20, 6);
    if (!year || !month || !day || !hour || !minute || !second || !micros) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // `ok()` refuses dates such as 30 February. Second 60 is let through for leap seconds and
    // counts as second 0 of the next minute.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    const std::int64_t days = sys_days{date}.time_since_epoch().count();
    // 1970-01-02T00:00:01.000000 gives 1440 minutes, hence 86,400,000,000 + 1,000,000
    // microseconds.
    return ((days * 24 + *hour) * 60 + *minute) * 60'000'000ll + *second * 1'000'000ll + *micros;
}

SessionClock::SessionClock(const Json& session, const Json& events) {
    const Json created = session.value("created", Json());
    if (!created.is_string()) return;
    const auto wall_us = parse_utc_micros(created.get<std::string>());
    if (!wall_us) return;
    for (const Json& event : events) {
        if (event.value("kind", Json()) != Json("session_started")) continue;
        const Json stamp = event.value("timestamp_ns", Json());
        // The first start event decides, even when its stamp is unusable: the search ends here
        // either way.
        if (stamp.is_number_integer()) offset_ns_ = *wall_us * 1000 - stamp.get<std::int64_t>();
        return;
    }
}

std::optional<std::string> SessionClock::utc_text_ms(std::int64_t monotonic_ns) const {
    if (!offset_ns_) return std::nullopt;
    const std::int64_t wall_ns = monotonic_ns + *offset_ns_;
    // Floor to whole milliseconds, also before 1970.
    std::int64_t wall_ms = wall_ns / 1'000'000;
    // Division truncates toward zero: -1,500,000 ns gives -1 with a negative remainder, so one
    // more is taken off to reach -2.
    if (wall_ns % 1'000'000 < 0) --wall_ms;
    const std::string micros_text = utc_text_from_micros(wall_ms * 1000);
    // The 23 characters run from the year to the third fraction digit; the zone is then put back.
    return micros_text.substr(0, 23) + "+00:00";
}

}  // namespace tavrin
