/*
 * Checks the UTC timestamp text and the monotonic counter.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace tavrin;

TEST(ClockTest, UtcTextHasMicrosecondsAndOffset) {
    EXPECT_EQ(utc_text_from_micros(0), "1970-01-01T00:00:00.000000+00:00");
    EXPECT_EQ(utc_text_from_micros(1'700'000'000'123'456), "2023-11-14T22:13:20.123456+00:00");
    // Times before 1970 must round down to the previous second: truncating -1 towards zero would
    // give second 0 with a negative fraction.
    EXPECT_EQ(utc_text_from_micros(-1), "1969-12-31T23:59:59.999999+00:00");
    EXPECT_TRUE(std::regex_match(utc_now_text(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)")));
}

TEST(ClockTest, MonotonicNanosecondsNeverGoBack) {
    std::int64_t previous = monotonic_ns();
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t now = monotonic_ns();
        // Two quick readings may be equal, so only a decrease fails.
        EXPECT_GE(now, previous);
        previous = now;
    }
}
