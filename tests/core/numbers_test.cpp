/*
 * Checks that number parsing takes the whole text or nothing, and that parsing and formatting
 * ignore the C locale. The locale is shared by the whole process, so a scoped object switches it
 * for one test and its destructor sets it back.
 */
#include "core/numbers.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>

using namespace tavrin;

namespace {

// Switches the C locale to a comma-decimal one for the test's body, as Qt does at start-up for a
// German user, and back to "C" afterwards.
class CommaLocale {
public:
    // setlocale returns null when the locale is not installed and then changes nothing.
    CommaLocale() : active_(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {}
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    bool active() const { return active_; }

private:
    bool active_;
};

}  // namespace

TEST(NumbersTest, RealsAndIntegersReadTheWholeText) {
    EXPECT_EQ(parse_real("7.5"), 7.5);
    EXPECT_EQ(parse_real("+600"), 600.0);
    EXPECT_EQ(parse_real("-1e3"), -1000.0);
    EXPECT_TRUE(std::isnan(*parse_real("nan")));
    EXPECT_TRUE(std::isinf(*parse_real("inf")));
    for (const char* bad : {"", "7,5", "7.5s", " 7.5", "+", "+-1", "0x10"}) EXPECT_FALSE(parse_real(bad)) << bad;
    EXPECT_EQ(parse_integer("42"), 42);
    EXPECT_EQ(parse_integer("-9223372036854775808"), INT64_MIN);
    // 9223372036854775808 is 2^63, one above the largest int64.
    for (const char* bad : {"", "4.2", "9223372036854775808", "1e3", "12 "}) EXPECT_FALSE(parse_integer(bad)) << bad;
    EXPECT_EQ(format_fixed(0.954, 2), "0.95");
    EXPECT_EQ(format_fixed(-3.0, 0), "-3");
    EXPECT_EQ(format_fixed(316.0, 2), "316.00");
}

TEST(NumbersTest, TheProcessLocaleChangesNothing) {
    const CommaLocale comma;
    // Without these two checks the test would pass under a point-decimal locale and prove nothing.
    ASSERT_TRUE(comma.active()) << "scripts/setup generates de_DE.UTF-8";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(parse_real("0.95"), 0.95);
    EXPECT_FALSE(parse_real("0,95"));
    EXPECT_EQ(format_fixed(0.95, 2), "0.95");
}
