/*
 * Checks the JSON helpers: the three output styles, the handling of NaN and infinity, and parsing
 * that reports failures as Error. Non-finite numbers can be detected, refused with their location,
 * or replaced by null, and nesting is limited to 256 levels before the parser runs.
 */
#include "core/error.hpp"
#include "core/json.hpp"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using namespace tavrin;

TEST(JsonTest, DumpsKeepKeyOrderAndEscapeOnlyWhenAsked) {
    Json value = Json::object();
    value["zeta"] = 1;
    // The literal is split because a hex escape takes in as many hex digits as follow, and the
    // letter e is one.
    value["alpha"] = "stra\xc3\x9f" "e";
    EXPECT_EQ(dump_compact(value), "{\"zeta\":1,\"alpha\":\"stra\xc3\x9f" "e\"}");
    EXPECT_EQ(dump_ascii(value), "{\"zeta\":1,\"alpha\":\"stra\\u00dfe\"}");
    EXPECT_EQ(dump_indented(value), "{\n  \"zeta\": 1,\n  \"alpha\": \"stra\xc3\x9f" "e\"\n}");
}

TEST(JsonTest, NonFiniteNumbersAreFoundAtAnyDepth) {
    Json value = {{"ok", 1.5}, {"deep", {{"list", {1.0, std::numeric_limits<double>::quiet_NaN()}}}}};
    EXPECT_FALSE(is_finite_json(value));
    try {
        require_finite(value);
        FAIL();
    } catch (const Error& error) {
        // The path starts at the root $, goes through the keys deep and list, and ends at index 1,
        // where the NaN sits behind 1.0.
        EXPECT_THAT(error.what(), ::testing::HasSubstr("$.deep.list[1]"));
    }
    const Json cleaned = with_null_for_non_finite(value);
    EXPECT_TRUE(cleaned["deep"]["list"][1].is_null());
    EXPECT_EQ(cleaned["ok"], 1.5);
    EXPECT_NO_THROW(require_finite(cleaned));
    EXPECT_FALSE(is_finite_json(Json(-std::numeric_limits<double>::infinity())));
}

TEST(JsonTest, ParseErrorsAreTavrinErrors) {
    EXPECT_THROW(parse_json("{\"a\": "), Error);
    EXPECT_EQ(parse_json("[1, 2]").size(), 2u);
}

TEST(JsonTest, NestingDeeperThanTheLimitIsRefusedBeforeParsing) {
    auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    EXPECT_NO_THROW(parse_json(nested(MAX_JSON_DEPTH, "[", "]")));
    // Brackets inside strings are text, not nesting.
    EXPECT_NO_THROW(parse_json("[\"" + std::string(1000, '[') + "\\\"\"]"));
    // An escaped quote does not end its string, so the brackets after the string still count.
    const std::string after_escaped_quote = "[\"\\\"\", " + nested(300, "[", "]") + "]";
    // One level past the limit is refused for arrays and for objects. The 60,000 brackets are
    // never closed, yet the error must still name the depth, which shows that the count comes
    // before the syntax check.
    for (const std::string& deep : {nested(MAX_JSON_DEPTH + 1, "[", "]"), std::string(60000, '['),
                                    nested(MAX_JSON_DEPTH + 1, "{\"k\":", "}"), after_escaped_quote}) {
        try {
            parse_json(deep);
            ADD_FAILURE() << "accepted " << deep.size() << " bytes";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Malformed JSON: nested deeper than 256 levels");
        }
    }
}
