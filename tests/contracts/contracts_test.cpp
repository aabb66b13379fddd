/*
 * Checks the small value types passed around as contracts: how a Probe is identified by key() and
 * converted to and from JSON, what a default ResponseEstimate contains, and how normalize_flags
 * orders a list. Key order is checked along with the values, so reordering the JSON fields breaks
 * these tests.
 */
#include "contracts/flags.hpp"
#include "contracts/probe.hpp"
#include "contracts/response_estimate.hpp"
#include "core/error.hpp"

#include <gtest/gtest.h>

using namespace tavrin;

TEST(ProbeTest, KeyIgnoresDisplayTextAndFallsBackToIt) {
    const Probe shown{"letter", "A", "a", std::nullopt, std::nullopt};
    const Probe decorated{"letter", "A . . .", "a", std::nullopt, std::nullopt};
    EXPECT_EQ(shown.key(), decorated.key());
    // The value is empty here, so the key has to fall back to the display text. Otherwise
    // different neutral probes could not be told apart.
    const Probe neutral{"neutral", "+++", "", std::nullopt, std::nullopt};
    EXPECT_NE(neutral.key().find("+++"), std::string::npos);
    // Absent and present position or contrast never collide.
    EXPECT_NE((Probe{"position", "A", "a", 0, std::nullopt}.key()), shown.key());
    EXPECT_NE((Probe{"contrast", "X", "cat", std::nullopt, "dog"}.key()),
              (Probe{"contrast", "X", "cat", std::nullopt, std::nullopt}.key()));
}

TEST(ProbeTest, DictionaryFormRoundTripsInKeyOrder) {
    const std::vector<Probe> probes{
        {"word", "CAT", "cat", std::nullopt, std::nullopt},
        {"position", "_ A _", "a", 1, std::nullopt},
        {"contrast", "CAT / DOG", "cat", std::nullopt, "dog"},
    };
    for (const auto& probe : probes) {
        const Json form = probe.to_json();
        std::vector<std::string> keys;
        for (auto it = form.begin(); it != form.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"kind", "text", "value", "position", "contrast"}));
        EXPECT_EQ(Probe::from_json(form), probe);
    }
    // An absent position is written as null and not omitted, which is why the five keys above are
    // the same for all three probes.
    EXPECT_TRUE(probes[0].to_json()["position"].is_null());
    // The three refusals cover a form that is not an object, one without a kind, and one whose
    // position is text instead of a number.
    EXPECT_THROW(Probe::from_json(Json::array()), Error);
    EXPECT_THROW(Probe::from_json(Json{{"text", "A"}}), Error);
    EXPECT_THROW(Probe::from_json(Json{{"kind", "letter"}, {"text", "A"}, {"position", "one"}}), Error);
}

TEST(ResponseEstimateTest, DefaultIsNeutralAndUnusable) {
    const ResponseEstimate estimate;
    EXPECT_EQ(estimate.recognition_score, 0.5);
    EXPECT_EQ(estimate.semantic_score, 0.5);
    EXPECT_EQ(estimate.letter_score, 0.5);
    EXPECT_EQ(estimate.quality, 0.0);
    EXPECT_EQ(estimate.uncertainty, 1.0);
    EXPECT_FALSE(estimate.calibrated);
    EXPECT_EQ(estimate.to_json().dump(),
              R"({"recognition_score":0.5,"semantic_score":0.5,"quality":0.0,"uncertainty":1.0,"calibrated":false,"letter_score":0.5})");
}

TEST(FlagsTest, NormalizedFlagsAreSortedAndUnique) {
    // The two "no_face" entries are not neighbours, so removing only adjacent duplicates without
    // sorting first would keep both.
    std::vector<std::string> flags{"no_face", "blink", "no_face", "a"};
    normalize_flags(flags);
    EXPECT_EQ(flags, (std::vector<std::string>{"a", "blink", "no_face"}));
}
