/*
 * Checks the exploratory analyses on small made-up data whose right answer follows from how it was
 * built. The permutation and ablation tests share one separable split, the gradient test builds y
 * from known parts, and the condition test uses three hand-written results. The random data comes
 * from fixed seeds, which is what lets the tests assert tight bounds on scores and p-values.
 */
#include "core/error.hpp"
#include "core/random.hpp"
#include "ml/logistic_regression.hpp"
#include "research/exploratory_analyses.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavrin {
namespace {

struct Split {
    ml::Matrix x_train, x_test;
    ml::Labels y_train, y_test;
};

// Classes 10 standard deviations apart in column 0: no test point lands on the wrong side.
Split separable(int rows = 20) {
    // Train and test values are drawn in turn from this one generator, so adding or reordering a
    // draw changes the numbers after it.
    Random rng(3);
    Split s;
    s.x_train.resize(rows, 3);
    s.x_test.resize(rows, 3);
    s.y_train.resize(rows);
    s.y_test.resize(rows);
    for (int i = 0; i < rows; ++i) {
        // Labels alternate, so 20 rows give 10 of each class; the train and test halves share
        // labels but not feature values.
        s.y_train(i) = s.y_test(i) = i % 2;
        for (int c = 0; c < 3; ++c) {
            s.x_train(i, c) = rng.normal() + (c == 0 ? 10.0 * (i % 2) : 0.0);
            s.x_test(i, c) = rng.normal() + (c == 0 ? 10.0 * (i % 2) : 0.0);
        }
    }
    return s;
}

TEST(PermutationTest, NullBoundsAndEmptyRepeats) {
    const Split s = separable();
    const ml::LogisticRegression estimator;
    // With zero repeats there is no null distribution, so the p-value is null and not a number.
    const Json none = permutation_test(estimator, s.x_train, s.y_train, s.x_test, s.y_test, {}, {}, 0);
    EXPECT_EQ(none["null_scores"], Json::array());
    EXPECT_TRUE(none["p_value"].is_null());
    EXPECT_FALSE(estimator.is_fitted());  // fits use fresh copies

    const Json result = permutation_test(estimator, s.x_train, s.y_train, s.x_test, s.y_test, {}, {}, 19);
    EXPECT_EQ(result["permutations"], 19);
    EXPECT_EQ(result["null_scores"].size(), 19u);
    // Perfect separation scores 1; a refit on shuffled labels does not also predict the shuffled
    // test labels perfectly, so no null score reaches it and p is its floor (1 + 0) / (1 + 19).
    EXPECT_EQ(result["observed_balanced_accuracy"], 1.0);
    for (const auto& score : result["null_scores"]) EXPECT_LT(score.get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(result["p_value"].get<double>(), 1.0 / 20.0);
    EXPECT_EQ(result["method"], "Independent within-session label permutation in fit/test partitions; refit fixed estimator each repeat.");
    EXPECT_EQ(result["limitation"], "Conditional exploratory p-value; pipeline-selection multiplicity is not corrected.");
}

TEST(FeatureAblation, GroupsThatRemoveEverythingAreUnavailable) {
    const Split s = separable();
    const Json result = feature_ablation(ml::LogisticRegression(), s.x_train, s.y_train, s.x_test, s.y_test,
                                         {{"all", {0, 1, 2}}, {"signal", {0}}, {"noise", {1, 2}}});
    EXPECT_EQ(result["ablations"]["all"], (Json{{"status", "unavailable"}, {"reason", "No features remain."}}));
    // A negative change means the score fell without the group. Columns 1 and 2 are pure noise, so
    // dropping column 0 leaves the model near chance; -0.2 leaves room for lucky guesses on 20
    // test rows.
    EXPECT_LT(result["ablations"]["signal"]["change_from_full"].get<double>(), -0.2);
    EXPECT_EQ(result["ablations"]["noise"]["removed_columns"], Json::array({1, 2}));
    EXPECT_EQ(result["note"], "Exploratory comparisons on a shared held-out set; not model-selection evidence.");
}

TEST(GradientAnalysis, PartialCorrelationAndItsGuards) {
    Random rng(11);
    std::vector<double> x, y;
    std::vector<std::string> sessions;
    ml::Matrix confounds(40, 1);
    for (int i = 0; i < 40; ++i) {
        x.push_back(rng.normal());
        confounds(i, 0) = rng.normal();
        sessions.push_back(i < 20 ? "a" : "b");
        // The session shift of 10 swamps the 0.8 slope: unadjusted, the correlation would be about
        // 0.8 / 5.2 = 0.15. With confound and session taken out it is about 0.8 / sqrt(0.64 +
        // 0.09) = 0.94, hence the bound of 0.8 below.
        y.push_back(0.8 * x.back() + confounds(i, 0) + (i < 20 ? 5.0 : -5.0) + 0.3 * rng.normal());
    }
    const Json result = gradient_analysis(x, y, confounds, sessions, 49);
    EXPECT_EQ(result["status"], "exploratory");
    EXPECT_GT(result["partial_correlation"].get<double>(), 0.8);
    EXPECT_EQ(result["sessions"], 2);
    EXPECT_EQ(result["nuisance_columns"], 1);
    EXPECT_EQ(result["residual_degrees_of_freedom"], 40 - 3 - 1);  // constant, confound, one session indicator
    // No shuffled correlation reached the observed one, so p is its floor, (1 + 0) / (1 + 49).
    EXPECT_DOUBLE_EQ(result["p_value"].get<double>(), 1.0 / 50.0);

    // Eight rows less the NaN one leave seven, too few to analyse. That comes back as a status,
    // while mismatched lengths, checked last, throw.
    std::vector<double> short_x(x.begin(), x.begin() + 8), short_y(y.begin(), y.begin() + 8);
    short_x[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(gradient_analysis(short_x, short_y), (Json{{"status", "insufficient"}, {"n", 7}, {"excluded", 1}}));
    ml::Matrix nan_confound = confounds;
    // One non-finite confound drops its whole row, so the remaining x, y and sessions stay
    // aligned.
    nan_confound(3, 0) = std::numeric_limits<double>::infinity();
    EXPECT_EQ(gradient_analysis(x, y, nan_confound, sessions, 0)["excluded"], 1);

    // Here y is the confound column itself, so adjustment leaves nothing to correlate and the
    // result carries a reason.
    const std::vector<double> explained(confounds.col(0).data(), confounds.col(0).data() + 40);
    EXPECT_EQ(gradient_analysis(x, explained, confounds)["reason"], "No residual variance after adjustment.");
    EXPECT_THROW(gradient_analysis(x, short_y), InvalidArgument);
    EXPECT_THROW(gradient_analysis(x, y, ml::Matrix(3, 1)), InvalidArgument);
}

TEST(CompareConditions, GroupsByStrategyThenCondition) {
    const std::vector<Json> results{{{"strategy", "field"}, {"target", "cat"}, {"ranking", {"cat"}}},
                                    {{"condition", "b"}, {"target", "dog"}, {"ranking", {"cat", "dog"}}},
                                    {{"target", "dog"}, {"ranking", {"dog"}}}};
    const Json compared = compare_conditions(results);
    std::vector<std::string> keys;
    // The results arrive as field, b, unspecified, so this order shows that the groups come out
    // sorted by name.
    for (auto it = compared.begin(); it != compared.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "field", "unspecified"}));
    EXPECT_EQ(compared["b"]["n"], 1);
    EXPECT_EQ(compared["b"]["top1"], 0.0);
}

}  // namespace
}  // namespace tavrin
