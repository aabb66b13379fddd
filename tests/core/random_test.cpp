/*
 * Tests the seeded generator and the draws built on it: uniform, normal, integer, permutation and
 * choice. Fixed seeds make the statistical checks repeatable, so they give the same result on each
 * run. Impossible requests must throw InvalidArgument.
 */
#include "core/error.hpp"
#include "core/random.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <regex>
#include <set>

using namespace tavrin;

TEST(RandomTest, SameSeedSameStreamDifferentSeedDifferentStream) {
    Random a(7), b(7), c(8);
    for (int i = 0; i < 100; ++i) {
        const double x = a.uniform();
        EXPECT_EQ(x, b.uniform());
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
    }
    // a and b have moved on by 100 draws, so a fresh generator is needed to compare first outputs
    // with c.
    Random d(7);
    EXPECT_NE(d.next_u64(), c.next_u64());
}

TEST(RandomTest, NormalDrawsHaveUnitMomentsAndIntegersStayInRange) {
    Random rng(12345);
    const int n = 200000;
    double sum = 0, sum_sq = 0;
    for (int i = 0; i < n; ++i) {
        const double z = rng.normal();
        sum += z;
        sum_sq += z * z;
    }
    // The mean of 200000 draws has a standard error near 0.0022, so 0.01 is over four of them.
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(sum_sq / n, 1.0, 0.02);
    std::vector<int> counts(5, 0);
    for (int i = 0; i < 50000; ++i) {
        // The upper bound is excluded: the results are -2 to 2, and adding 2 gives the slots 0 to
        // 4.
        const auto k = rng.integers(-2, 3);
        ASSERT_GE(k, -2);
        ASSERT_LT(k, 3);
        ++counts[static_cast<std::size_t>(k + 2)];
    }
    // 50000 draws over five values give 10000 each, with a standard deviation of about 89.
    for (const int count : counts) EXPECT_NEAR(count, 10000, 500);
    EXPECT_THROW(rng.integers(3, 3), InvalidArgument);
}

TEST(RandomTest, ShuffleAndChoiceKeepEveryItemOnce) {
    Random rng(3);
    auto order = rng.permutation(50);
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);

    const auto picked = rng.choice(20, 20, false);
    // A set drops duplicates, so 20 entries mean that no item was picked twice.
    EXPECT_EQ(std::set<std::size_t>(picked.begin(), picked.end()).size(), 20u);
    EXPECT_EQ(rng.choice(3, 10, true).size(), 10u);
    EXPECT_THROW(rng.choice(3, 4, false), InvalidArgument);
}

TEST(RandomTest, WeightedChoiceFollowsWeightsAndNeverRepeats) {
    Random rng(11);
    // Indices 0 and 3 weigh nothing and must not appear. Index 2 comes first with probability 3 /
    // (1 + 3) = 0.75.
    const std::vector<double> weights{0.0, 1.0, 3.0, 0.0};
    int first_is_two = 0;
    for (int i = 0; i < 4000; ++i) {
        const auto picked = rng.weighted_choice(weights, 2);
        ASSERT_EQ(picked.size(), 2u);
        EXPECT_NE(picked[0], picked[1]);
        for (const auto index : picked) EXPECT_TRUE(index == 1 || index == 2);
        first_is_two += picked[0] == 2;
    }
    EXPECT_NEAR(first_is_two / 4000.0, 0.75, 0.03);
    // Just two weights are above zero, so three different picks are impossible.
    EXPECT_THROW(rng.weighted_choice(weights, 3), InvalidArgument);
    EXPECT_THROW(rng.weighted_choice(std::vector<double>{1.0, NAN}, 1), InvalidArgument);
}

TEST(RandomTest, IdentifiersAreVersionFourHex) {
    // 32 digits in total: the 13th is the version, 4, and the 17th holds the variant bits, so it
    // is 8, 9, a or b.
    const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto id = random_hex_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_LT(fresh_seed(), 1u << 31);
}
