/*
 * Tests the last check before a word is reported: finalists and control words, frozen beforehand,
 * compete again over fresh rounds. score_field_confirmation takes one row per word and round and
 * returns a Json verdict with the winner, its round wins, a permutation p-value and a reason. To
 * pass, the winner must be a finalist, win enough rounds, have a p-value within the level, and
 * come from rounds in which no frozen word is missing. The remaining tests cover the order of
 * words within a round and the status text shown to the user.
 */
#include "inference/field/field_confirmation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace tavrin;

namespace {

const std::vector<std::string> kFinalists{"apple", "brick", "cloud", "drum"};
const std::vector<std::string> kControls{"eagle", "flint"};

FieldConfirmationRules rules(int min_rounds, double alpha) {
    // Only the minimum number of rounds and the level vary between tests. The seed is fixed, so
    // equal rows give equal p-values.
    return FieldConfirmationRules{kFinalists, kControls, min_rounds, 1, alpha, 991};
}

// One row per frozen word and round; `values[r]` lists the words' projections in frozen order.
std::vector<FieldConfirmationRow> rows_of(const std::vector<std::vector<double>>& values) {
    // Finalists come first, so columns 0 to 3 are finalists and columns 4 and 5 are controls. The
    // value tables below rely on this order.
    std::vector<std::string> words = kFinalists;
    words.insert(words.end(), kControls.begin(), kControls.end());
    std::vector<FieldConfirmationRow> rows;
    for (std::size_t r = 0; r < values.size(); ++r) {
        for (std::size_t j = 0; j < words.size(); ++j) rows.push_back({static_cast<int>(r), words[j], values[r][j], 1.0});
    }
    return rows;
}

}  // namespace

// The winner must win ceil(0.6 x complete rounds): 2 of 3, 3 of 5. The p-value gate is opened
// (level 1) so that only the round-win rule decides.
TEST(FieldConfirmation, WinnerMustWinMostCompleteRounds) {
    // In every case apple has the largest total, so the winner stays the same while the number of
    // rounds it wins changes. In "one of three", a single 90 outweighs the two rounds that brick
    // wins by 1.
    struct Case {
        const char* name;
        std::vector<std::vector<double>> values;
        int required;
        int round_wins;
        bool passed;
    };
    const std::vector<Case> cases{
        {"two of three", {{9, 0, 0, 0, 0, 0}, {9, 0, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}}, 2, 2, true},
        {"one of three", {{90, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}}, 2, 1, false},
        {"three of five",
         {{9, 0, 0, 0, 0, 0}, {9, 0, 0, 0, 0, 0}, {9, 0, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}},
         3, 3, true},
        {"two of five",
         {{90, 0, 0, 0, 0, 0}, {90, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}},
         3, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int rounds = static_cast<int>(c.values.size());
        const Json result = score_field_confirmation(rows_of(c.values), rounds, rules(3, 1.0));
        EXPECT_EQ(result["winner"], "apple");
        EXPECT_EQ(result["complete_rounds"], rounds);
        EXPECT_EQ(result["required"], c.required);
        EXPECT_EQ(result["round_wins"], c.round_wins);
        EXPECT_EQ(result["passed"], c.passed);
        EXPECT_EQ(result["reason"], c.passed ? "Frozen alternatives were distinguished again on fresh trials"
                                             : "Fresh responses did not consistently single out one frozen finalist");
    }
}

TEST(FieldConfirmation, ControlWinnerFailsEvenWithSmallPValue) {
    // Column 4 is "eagle", a control word, which wins all five rounds.
    std::vector<std::vector<double>> control_wins(5, std::vector<double>{0, 0, 0, 0, 10, 0});
    const Json control = score_field_confirmation(rows_of(control_wins), 5, rules(3, 0.05));
    EXPECT_EQ(control["winner"], "eagle");
    // Chance puts one column on top in all five rounds with probability 6 / 6^5, about 0.0008. The
    // p-value gate is therefore open and the failure comes from the winner being a control.
    EXPECT_LE(control["p_value"].get<double>(), 0.005);
    EXPECT_EQ(control["round_wins"], 5);
    EXPECT_FALSE(control["passed"]);

    // The same pattern on a finalist passes.
    std::vector<std::vector<double>> finalist_wins(5, std::vector<double>{0, 0, 10, 0, 0, 0});
    // Column 2 is "cloud". Only the kind of word has changed, not the strength of the pattern.
    const Json finalist = score_field_confirmation(rows_of(finalist_wins), 5, rules(3, 0.05));
    EXPECT_EQ(finalist["winner"], "cloud");
    EXPECT_TRUE(finalist["passed"]);
}

TEST(FieldConfirmation, PValueFailsAboveThePerLookLevel) {
    // Three identical rounds of six words: a column keeps the top value in all three draws with
    // probability 6 / 6^3, so p is about 0.028 (never below 1 / 2001).
    std::vector<std::vector<double>> values(3, std::vector<double>{10, 0, 0, 0, 0, 0});
    // The rows are the same and only the level differs: about 0.028 is below 0.05 but above 0.005.
    const Json loose = score_field_confirmation(rows_of(values), 3, rules(3, 0.05));
    const Json strict = score_field_confirmation(rows_of(values), 3, rules(3, 0.005));
    // With 2000 draws the sampling error of p is about 0.004, so the tolerance of 0.012 leaves
    // roughly three standard errors.
    EXPECT_NEAR(loose["p_value"].get<double>(), 1.0 / 36.0, 0.012);
    EXPECT_TRUE(loose["passed"]);
    EXPECT_FALSE(strict["passed"]);
    EXPECT_EQ(loose["permutations"], 2000);
    EXPECT_EQ(loose["error_rate_calibrated"], false);
    // A fresh generator at every scoring: the same rows give the same null.
    EXPECT_EQ(loose["p_value"], score_field_confirmation(rows_of(values), 3, rules(3, 0.05))["p_value"]);
}

TEST(FieldConfirmation, TwoWordNullMatchesItsExactDistribution) {
    // Two words over two rounds: the shuffled columns agree with the observed orientation in
    // half of the draws, so p is about 1/2.
    FieldConfirmationRules two{{"apple"}, {"eagle"}, 2, 1, 0.05, 7};
    const std::vector<FieldConfirmationRow> rows{{0, "apple", 3.0, 1}, {0, "eagle", 1.0, 1}, {1, "apple", 2.0, 1}, {1, "eagle", 1.5, 1}};
    const Json result = score_field_confirmation(rows, 2, two);
    // If both rounds keep or both swap their values, the larger total is 1 + 0.25 = 1.25 as
    // observed. If only one swaps, it is 1 - 0.25 = 0.75. Two of the four combinations reach the
    // observed value, hence 1/2.
    EXPECT_NEAR(result["p_value"].get<double>(), 0.5, 0.04);
    // Values are centred within their round before they are summed. In round 0 the centre of 3 and
    // 1 is 2, giving +1 and -1; in round 1 the centre of 2 and 1.5 is 1.75, giving +0.25 and
    // -0.25.
    EXPECT_DOUBLE_EQ(result["scores"]["apple"].get<double>(), 1.0 + 0.25);
    EXPECT_DOUBLE_EQ(result["scores"]["eagle"].get<double>(), -1.25);
    // Totals 1.25 and -1.25: spread 1.25, margin 2.
    EXPECT_DOUBLE_EQ(result["margin"].get<double>(), 2.0);
}

TEST(FieldConfirmation, IncompleteRoundsDoNotCount) {
    std::vector<std::vector<double>> values(3, std::vector<double>{10, 0, 0, 0, 0, 0});
    auto rows = rows_of(values);
    // The second round lost its control response (an unusable window).
    std::erase_if(rows, [](const FieldConfirmationRow& row) { return row.round == 1 && row.word == "flint"; });
    const Json result = score_field_confirmation(rows, 3, rules(3, 0.05));
    EXPECT_FALSE(result["passed"]);
    // One missing word removes the whole round, although the other five words did respond in it.
    EXPECT_EQ(result["complete_rounds"], 2);
    // Here the field gives the number of complete rounds needed, not of round wins: 60% of three
    // rounds would be 2.
    EXPECT_EQ(result["required"], 3);
    EXPECT_EQ(result["round_winners"], Json::array({"apple", "apple"}));
    EXPECT_EQ(result["reason"], "Not every frozen alternative produced a usable response in every round");

    // Words outside the frozen design are ignored, and never-reached confirmation has its reason.
    rows.push_back({1, "stranger", 99.0, 1});
    EXPECT_EQ(score_field_confirmation(rows, 3, rules(3, 0.05))["complete_rounds"], 2);
    EXPECT_EQ(unreached_field_confirmation(), (Json{{"passed", false}, {"reason", "Confirmation was never reached"}}));
}

TEST(FieldConfirmation, RoundNeverStartsWithTheWordShownLast) {
    std::vector<std::string> words = kFinalists;
    words.insert(words.end(), kControls.begin(), kControls.end());
    Random rng(3);
    std::set<std::string> openers;
    for (int draw = 0; draw < 300; ++draw) {
        // Cycling through the six words makes each of them the last word shown in 50 of the 300
        // draws.
        const std::string last = words[static_cast<std::size_t>(draw) % words.size()];
        auto order = confirmation_round_order(words, rng, last);
        ASSERT_NE(order.front(), last);
        openers.insert(order.front());
        // Sorting comes after the opener has been checked, because it destroys the order. Equal
        // sorted lists prove that no word was lost or repeated.
        std::sort(order.begin(), order.end());
        auto sorted = words;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(order, sorted);
    }
    // Barring the last word must not shut any word out of first place altogether.
    EXPECT_EQ(openers.size(), words.size());
}

TEST(FieldConfirmation, StatusTexts) {
    // The confidence is shown with one decimal and the target as a whole percentage.
    EXPECT_EQ(field_status_text(true, 0.934, 0.9, {}), "Reported at 93.4% confidence (target 90%)");
    EXPECT_EQ(field_status_text(false, 0.934, 0.9, {"confirmation", "agreement"}),
              "Inconclusive - reached 93.4% of the 90% asked for; also failed: confirmation, agreement");
    // A failed "confidence" check is not listed again, since the percentage reached already tells
    // it. With no other failure the "also failed" part disappears.
    EXPECT_EQ(field_status_text(false, 0.5, 0.9, {"confidence"}), "Inconclusive - reached 50.0% of the 90% asked for");
    EXPECT_EQ(field_status_text(false, 0.0123, 0.95, {"confidence", "confirmation", "agreement"}),
              "Inconclusive - reached 1.2% of the 95% asked for; also failed: confirmation, agreement");
}
