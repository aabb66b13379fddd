/*
 * Reads the steady clock for intervals and the system clock for UTC text. The two count from
 * different origins, so their values cannot be compared.
 */
#include "core/clock.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tavrin {

std::int64_t monotonic_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string utc_text_from_micros(std::int64_t micros_since_epoch) {
    std::int64_t seconds = micros_since_epoch / 1'000'000;
    std::int64_t micros = micros_since_epoch % 1'000'000;
    // Division truncates toward zero, so a time before 1970 borrows a second: -1 becomes second -1
    // with 999999 micros, printed as 1969-12-31T23:59:59.999999+00:00.
    if (micros < 0) {
        micros += 1'000'000;
        seconds -= 1;
    }
    const std::time_t as_time_t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // gmtime_r fills the caller's struct, so concurrent calls share no buffer.
    gmtime_r(&as_time_t, &parts);
    char text[80] = {};
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<long long>(micros));
    return text;
}

std::string utc_now_text() {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return utc_text_from_micros(micros);
}

}  // namespace tavrin
