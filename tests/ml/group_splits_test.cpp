/*
 * Checks the tools for evaluating a model on grouped rows: splits that keep a group whole, label
 * shuffling inside groups, balanced accuracy and permutation importance. One small list of
 * interleaved group names serves the fold and shuffle tests, and a shared helper checks each fold
 * for leakage and lost rows. The seeded functions are called twice with the same seed to show that
 * their results repeat.
 */
#include "core/random.hpp"
#include "ml/group_splits.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/metrics.hpp"
#include "ml/permutation_importance.hpp"
#include "ml_test_support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tavrin::ml {
namespace {

// The names are unsorted and interleaved on purpose of the checks below: a has rows 1 and 4, b
// rows 0 and 2, c rows 3, 5 and 6, d row 7.
const std::vector<std::string> kSessions = {"b", "a", "b", "c", "a", "c", "c", "d"};

void expect_no_group_on_both_sides(const GroupFold& fold, const std::vector<std::string>& groups) {
    std::set<std::string> train, test;
    for (const auto row : fold.train_rows) train.insert(groups[static_cast<std::size_t>(row)]);
    for (const auto row : fold.test_rows) test.insert(groups[static_cast<std::size_t>(row)]);
    for (const auto& name : test) EXPECT_EQ(train.count(name), 0u) << name;
    // With no group shared between the sides, a fold that merely leaves out a row falls short of
    // this total.
    EXPECT_EQ(fold.train_rows.size() + fold.test_rows.size(), groups.size());
    // A set iterates in sorted order without repeats, so the fold must list its groups sorted and
    // distinct as well.
    EXPECT_EQ(std::vector<std::string>(train.begin(), train.end()), fold.train_groups);
    EXPECT_EQ(std::vector<std::string>(test.begin(), test.end()), fold.test_groups);
}

TEST(GroupSplits, LeaveOneGroupOutInSortedGroupOrder) {
    const auto folds = leave_one_group_out(kSessions);
    ASSERT_EQ(folds.size(), 4u);
    const std::vector<std::string> expected_order = {"a", "b", "c", "d"};
    for (std::size_t i = 0; i < folds.size(); ++i) {
        EXPECT_EQ(folds[i].test_groups, std::vector<std::string>{expected_order[i]});
        expect_no_group_on_both_sides(folds[i], kSessions);
    }
    EXPECT_EQ(folds[2].test_rows, (std::vector<Eigen::Index>{3, 5, 6}));
}

TEST(GroupSplits, ShuffleSplitIsSeededAndHoldsOutAQuarterOfGroups) {
    std::vector<std::string> groups;
    for (int i = 0; i < 40; ++i) groups.push_back("s" + std::to_string(i % 10));
    const auto fold = group_shuffle_split(groups, 0.25, 42);
    // Groups are counted, not rows: 2.5 rounds up to 3 of the 10 groups, which is 12 of the 40
    // rows.
    EXPECT_EQ(fold.test_groups.size(), 3u);  // ⌈0.25 · 10⌉
    expect_no_group_on_both_sides(fold, groups);
    EXPECT_EQ(group_shuffle_split(groups, 0.25, 42).test_groups, fold.test_groups);
    // A single distinct group cannot fill both sides. With two, 0.25 · 2 = 0.5 rounds up to one
    // held-out group and leaves one for training.
    EXPECT_THROW(group_shuffle_split({"x", "x"}, 0.25, 1), InvalidArgument);
    EXPECT_EQ(group_shuffle_split({"x", "y"}, 0.25, 1).test_groups.size(), 1u);
}

TEST(GroupSplits, ShufflingNeverMovesLabelsBetweenGroups) {
    Labels labels(8);
    labels << 1, 0, 0, 1, 1, 0, 1, 0;
    Random rng(5);
    for (int round = 0; round < 20; ++round) {
        Labels shuffled = labels;
        shuffle_within_groups(shuffled, kSessions, rng);
        for (const auto& name : distinct_groups(kSessions)) {
            int before = 0, after = 0;
            for (std::size_t i = 0; i < kSessions.size(); ++i) {
                if (kSessions[i] != name) continue;
                // Labels are 0 or 1, so the sum counts a group's ones, which a shuffle inside the
                // group cannot change. Group c holds 1, 0, 1 and must keep a sum of 2 in each
                // round.
                before += labels[static_cast<Eigen::Index>(i)];
                after += shuffled[static_cast<Eigen::Index>(i)];
            }
            EXPECT_EQ(before, after) << name;
        }
    }
    EXPECT_THROW(shuffle_within_groups(labels, {"a"}, rng), InvalidArgument);
}

TEST(BalancedAccuracy, MeanOfPerClassRecall) {
    Labels truth(6), predicted(6);
    truth << 1, 1, 0, 0, 0, 0;
    predicted << 1, 0, 0, 0, 0, 1;
    // One of two positives and three of four negatives are found, giving 0.625; plain accuracy
    // would be 4/6.
    EXPECT_DOUBLE_EQ(balanced_accuracy(truth, predicted), (0.5 + 0.75) / 2.0);
    // The absent class is left out of the mean; counting its recall as 0 would give 0.5.
    EXPECT_DOUBLE_EQ(balanced_accuracy(Labels::Ones(3), Labels::Ones(3)), 1.0);  // one class present
    EXPECT_THROW(balanced_accuracy(truth, predicted.head(5)), InvalidArgument);
}

TEST(PermutationImportance, FindsTheInformativeColumnAndIgnoresNoise) {
    Random rng(21);
    Matrix x(200, 5);
    Labels y(200);
    for (Eigen::Index i = 0; i < 200; ++i) {
        y[i] = i % 2;
        x(i, 0) = rng.normal();
        x(i, 1) = rng.normal() + 3.0 * y[i];  // the only informative column
        x(i, 2) = rng.normal();
        x(i, 3) = rng.normal();
        x(i, 4) = 1.5;  // shuffling a constant column changes no row
    }
    LogisticRegression model({.c = 1.0});
    model.fit(x, y);
    const auto result = permutation_importance(model, x, y, 3, 42);
    EXPECT_GT(result.mean_decrease[1], 0.3);
    // The fitted model may still put a little weight on noise, so these decreases are only near
    // zero, of either sign.
    for (const Eigen::Index noise : {0, 2, 3}) EXPECT_LT(std::abs(result.mean_decrease[noise]), 0.05);
    // Rows are the columns of x and columns are the repeats, hence 3.
    EXPECT_EQ(result.decreases.cols(), 3);
    EXPECT_TRUE(permutation_importance(model, x, y, 3, 42).decreases == result.decreases);
    // Each repeat draws a new order, so the informative column's decreases differ; the constant
    // column's rows never change, so its decrease is exactly zero every time.
    EXPECT_GT(result.std_decrease[1], 0.0);
    EXPECT_TRUE((result.decreases.row(4).array() == 0.0).all()) << result.decreases.row(4);
}

}  // namespace
}  // namespace tavrin::ml
