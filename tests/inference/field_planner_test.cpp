/*
 * Checks how probes that split the probability mass are built and then ranked. The builder takes
 * candidate rows with their weights and returns a probe together with the mass it covers, which
 * the tests recount through the relation index. The planner turns the decoder's posterior into
 * such rows and weights, pools the resulting probes and scores them by balance and novelty. It
 * reads the decoder at call time, so trials observed after the planner was made change its later
 * scores. Random starts come from generators, seeded wherever a test compares exact results.
 */
#include "core/error.hpp"
#include "field_test_session.hpp"
#include "inference/field/bisecting_builder.hpp"
#include "inference/field/field_decoder.hpp"
#include "inference/field/field_planner.hpp"
#include "semantics/semantic_relevance.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tavrin;

namespace {

// The bare letters serve as both text and value here, whereas a group made by the builder shows "A
// B" as the text for the value "ab".
Probe letter_probe(const std::string& value) { return Probe{"letter_group", value, value, std::nullopt, std::nullopt}; }

// Four one-letter words: every letter group covers a hand-countable share of the mass.
struct PlainWords : ::testing::Test {
    std::shared_ptr<Vocabulary> vocabulary = make_vocabulary({"aaa", "bbb", "ccc", "ddd"});
    // Members initialise in declaration order, so the vocabulary must stay above the index, and
    // the index above the builder that takes it.
    std::shared_ptr<RelationIndex> relations = relation_index(vocabulary);
    BisectingProbeBuilder builder{relations};
    std::vector<std::size_t> rows{0, 1, 2, 3};
    // Each test gets a new fixture, so its draws start from this seed whatever ran before.
    Random rng{4};
};

// The position of a value is the position in the row list it weighs, so the first value belongs to
// the first row.
Eigen::VectorXd weights_of(std::initializer_list<double> values) {
    Eigen::VectorXd out(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (const double v : values) out(i++) = v;
    return out;
}

}  // namespace

TEST_F(PlainWords, LetterGroupsGrowGreedilyTowardsHalfTheMass) {
    struct Case {
        Eigen::VectorXd weights;
        std::optional<std::size_t> seed;
        std::string text, value;
        double mass;
    };
    // With weights 0.5, 0.2, 0.2, 0.1 and seed 3, the group starts at "d" with mass 0.1. Adding
    // "a" gives 0.6, nearer to half than the 0.3 from "b" or "c"; a third letter would give 0.8,
    // so growth ends there. Text and value list the letters alphabetically, not in the order they
    // were chosen.
    const std::vector<Case> cases{
        {weights_of({0.25, 0.25, 0.25, 0.25}), std::nullopt, "A B", "ab", 0.5},  // ties go to alphabet order
        {weights_of({0.25, 0.25, 0.25, 0.25}), 2, "A C", "ac", 0.5},             // the seed comes first
        {weights_of({0.5, 0.2, 0.2, 0.1}), std::nullopt, "A", "a", 0.5},         // within tolerance at once
        {weights_of({0.5, 0.2, 0.2, 0.1}), 3, "A D", "ad", 0.6},                 // stops when nothing improves
        {weights_of({0.25, 0.25, 0.25, 0.25}), 9, "A B", "ab", 0.5},             // an invalid seed is ignored
    };
    for (const auto& c : cases) {
        const auto built = builder.letter_group(rows, c.weights, rng, c.seed);
        ASSERT_TRUE(built) << c.value;
        EXPECT_EQ(built->probe.kind, "letter_group");
        EXPECT_EQ(built->probe.text, c.text);
        EXPECT_EQ(built->probe.value, c.value);
        EXPECT_NEAR(built->mass, c.mass, 1e-12) << c.value;
        // The relation index agrees with the mass the builder counted.
        const Eigen::VectorXd relation = relations->relation(built->probe)->cast<double>();
        // Indexing by the rows puts the relation in the same order as the weights, which the dot
        // product relies on.
        EXPECT_NEAR(relation(rows).dot(c.weights), built->mass, 1e-12);
    }
    // With no rows there is no mass to split, so the result is empty rather than an error.
    EXPECT_FALSE(builder.letter_group({}, Eigen::VectorXd(), rng));
}

TEST(BisectingBuilderTest, NoLetterGroupWhenEveryLetterIsEverywhere) {
    // All three words contain a, b, c and d, so any group of these letters covers the whole mass
    // and cannot tell the words apart.
    const auto vocabulary = make_vocabulary({"abcd", "dcba", "bcad"});
    BisectingProbeBuilder builder(relation_index(vocabulary));
    Random rng(1);
    const Eigen::VectorXd weights = Eigen::VectorXd::Constant(3, 1.0 / 3.0);
    EXPECT_FALSE(builder.letter_group({0, 1, 2}, weights, rng));
    for (const auto& probe : builder.proposals({0, 1, 2}, weights, rng)) EXPECT_NE(probe.kind, "letter_group");
}

TEST(BisectingBuilderTest, SemanticGroupsUniteAnchorsAndMatchTheRelationIndex) {
    const auto vocabulary = make_vocabulary(field_test_words(80), {}, 7);
    const auto relations = relation_index(vocabulary);
    BisectingProbeBuilder builder(relations);
    Random rng(2);
    std::vector<std::size_t> rows(80);
    std::iota(rows.begin(), rows.end(), 0);
    const Eigen::VectorXd weights = Eigen::VectorXd::Constant(80, 1.0 / 80.0);
    std::vector<std::size_t> anchors;
    for (const auto index : relations->relevance().covering_indices(12)) anchors.push_back(static_cast<std::size_t>(index));
    // A semantic group is made of anchors alone, so an empty anchor list gives no group even
    // though rows and weights are valid.
    EXPECT_FALSE(builder.semantic_group(rows, weights, rng, {}));
    const auto built = builder.semantic_group(rows, weights, rng, anchors);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->probe.kind, "semantic_group");
    // Words in choice order: upper case joined by three spaces, lower case joined by commas.
    std::vector<std::string> words;
    // Moving the start to size + 1 after the last piece ends the loop. For "ab,cd" the starts are
    // 0, 3 and 6, and 6 exceeds the size of 5. Allowing a start equal to the size keeps the empty
    // piece after a trailing comma, which the anchor lookup below would then meet.
    for (std::size_t start = 0; start <= built->probe.value.size();) {
        const auto comma = built->probe.value.find(',', start);
        words.push_back(built->probe.value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? built->probe.value.size() + 1 : comma + 1;
    }
    ASSERT_GE(words.size(), 1u);
    ASSERT_LE(words.size(), 4u);
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += "   ";
        // The cast matters because toupper is undefined for negative char values other than EOF.
        for (const char c : word) text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(std::count(anchors.begin(), anchors.end(), *vocabulary->find(word))) << word;
    }
    EXPECT_EQ(built->probe.text, text);
    const Eigen::VectorXd relation = relations->relation(built->probe)->cast<double>();
    EXPECT_NEAR(relation(rows).dot(weights), built->mass, 1e-6);
    // A mass of 0 or 1 would mean that the group treats all rows alike, so it must lie strictly
    // between.
    EXPECT_GT(built->mass, 1e-6);
    EXPECT_LT(built->mass, 0.999999);
}

TEST(FieldPlannerTest, HotZoneHoldsTheFocusWithEqualWeightsUnderAUniformPosterior) {
    const auto vocabulary = make_vocabulary(field_test_words(1100));
    SemanticFieldDecoder decoder(vocabulary);
    FieldPlanner planner(decoder);
    const HotZone zone = planner.hot_zone();
    // The vocabulary has 1100 words, more than the default focus, so the zone has to leave some
    // out and share the weight equally among the 1024 kept.
    EXPECT_EQ(zone.rows.size(), 1024u);
    EXPECT_EQ(std::set<std::size_t>(zone.rows.begin(), zone.rows.end()).size(), 1024u);
    EXPECT_LE((zone.weights.array() - 1.0 / 1024.0).abs().maxCoeff(), 1e-15);

    FieldPlannerSettings narrow;
    narrow.focus = 10;
    FieldDecoderSettings peaked;
    peaked.prior = Eigen::VectorXd::Ones(1100);
    // Rows 100, 107, up to 163 get 50 times the prior of any other word, so a focus of ten has to
    // find exactly these scattered rows.
    for (int i = 0; i < 10; ++i) (*peaked.prior)(100 + 7 * i) = 50.0;
    SemanticFieldDecoder leaning(vocabulary, nullptr, peaked);
    const HotZone top = FieldPlanner(leaning, narrow).hot_zone();
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::count(top.rows.begin(), top.rows.end(), 100 + 7 * i));
}

TEST_F(PlainWords, UtilityIsBalanceTimesNovelty) {
    SemanticFieldDecoder decoder(vocabulary);
    FieldPlanner planner(decoder);
    EXPECT_EQ(planner.utility({}).size(), 0);
    // Before any trial, redundancy is 0 and utility equals balance.
    const std::vector<Probe> pool{letter_probe("ab"), letter_probe("a"), letter_probe("abcd"), letter_probe("z"), letter_probe("abc")};
    // The four words hold 1/4 each, and the expected balances fit 1 - |2m - 1| for a covered mass
    // m: "ab" has 0.5 and scores 1, while "a" with 0.25 and "abc" with 0.75 both score 0.5.
    const Eigen::VectorXd before = planner.utility(pool);
    EXPECT_NEAR(before(0), 1.0, 1e-12);
    EXPECT_NEAR(before(1), 0.5, 1e-12);
    EXPECT_EQ(before(2), 0.0);  // covers everything
    EXPECT_EQ(before(3), 0.0);  // covers nothing
    EXPECT_NEAR(before(4), 0.5, 1e-12);

    // After "ab" was shown, its pattern (under any key) is redundant; "ac" is uncorrelated with it.
    decoder.observe(letter_probe("ab"), Eigen::VectorXd::Ones(2));
    // The expected scores still count 1/4 per word after the trial. "ba" covers the same words as
    // "ab", so reordering the letters does not make a probe new.
    const Eigen::VectorXd after = planner.utility({letter_probe("ab"), letter_probe("ba"), letter_probe("ac"), letter_probe("a")});
    EXPECT_NEAR(after(0), 0.0, 1e-12);
    EXPECT_NEAR(after(1), 0.0, 1e-12);
    EXPECT_NEAR(after(2), 1.0, 1e-12);
    // "a" against "ab": covariance 1/8, spreads sqrt(3)/4 and 1/2, correlation 1/sqrt(3).
    EXPECT_NEAR(after(3), 0.5 * (1.0 - 1.0 / std::sqrt(3.0)), 1e-12);

    // Only the last six trials count: "ac", "bd", "ad" and "bc" are all uncorrelated with "ab".
    for (const std::string value : {"ac", "bd", "ad", "bc", "ac"}) decoder.observe(letter_probe(value), Eigen::VectorXd::Ones(2));
    // "ab" and the five trials after it make six, so it is still the oldest one counted; the next
    // trial pushes it out and its score returns to 1.
    EXPECT_NEAR(planner.utility({letter_probe("ab")})(0), 0.0, 1e-12);
    decoder.observe(letter_probe("bd"), Eigen::VectorXd::Ones(2));
    EXPECT_NEAR(planner.utility({letter_probe("ab")})(0), 1.0, 1e-12);
    EXPECT_NEAR(planner.utility({letter_probe("cd")})(0), 1.0, 1e-12);  // the complement of "ab" is as new

    FieldPlannerSettings relaxed;
    // "ac" is among the last six trials and would count as redundant, but a novelty weight of 0
    // leaves only its balance of 1.
    relaxed.novelty = 0.0;
    EXPECT_NEAR(FieldPlanner(decoder, relaxed).utility({letter_probe("ac")})(0), 1.0, 1e-12);
}

TEST_F(PlainWords, SelectTakesTheFirstBestAndRefusesAnEmptyPool) {
    SemanticFieldDecoder decoder(vocabulary);
    FieldPlanner planner(decoder);
    // "bc" and "ad" both cover half the mass and tie at 1, so the earlier one wins; "a" scores 0.5
    // and "abcd" 0.
    const auto [probe, utility] = planner.select(std::vector<Probe>{letter_probe("a"), letter_probe("bc"), letter_probe("ad"), letter_probe("abcd")});
    EXPECT_EQ(probe.value, "bc");
    EXPECT_NEAR(utility, 1.0, 1e-12);
    try {
        // A pool that is given but empty is an error, unlike the nullopt below, which goes with
        // extra probes instead of a ready pool.
        planner.select(std::vector<Probe>{});
        FAIL() << "an empty pool must raise";
    } catch (const InvalidArgument& error) {
        EXPECT_STREQ(error.what(), "A probe pool is required");
    }
    // Relation-index errors of offered probes pass through.
    EXPECT_THROW(planner.select(std::nullopt, {Probe{"semantic", "nothing", "nothing", std::nullopt, std::nullopt}}), Error);
}

TEST(FieldPlannerTest, PoolsProposeDistinctBisectionsAndTheOfferedExtras) {
    const auto vocabulary = make_vocabulary(field_test_words(120), {}, 5);
    SemanticFieldDecoder decoder(vocabulary);
    FieldPlanner planner(decoder);
    const auto& anchors = planner.anchors();
    EXPECT_EQ(anchors.size(), std::min<std::size_t>(192, planner.anchors(5).size()));
    // The same address means that the count passed on a later call has no effect once the anchors
    // exist.
    EXPECT_EQ(&anchors, &planner.anchors(5));  // computed once, then kept

    const Probe extra = letter_probe("p");
    std::vector<std::vector<Probe>> pools;
    // The extra is offered twice so that the key check below also covers duplicates among the
    // extras. Each call draws further random numbers, which is why the pools can differ.
    for (int i = 0; i < 4; ++i) pools.push_back(planner.pool({extra, extra}));
    for (const auto& pool : pools) {
        std::set<std::string> keys;
        for (const auto& probe : pool) EXPECT_TRUE(keys.insert(probe.key()).second) << probe.key();
        EXPECT_EQ(pool.back(), extra);
        EXPECT_EQ(pool.front(), pools.front().front());  // the unseeded group depends on the posterior only
        EXPECT_LE(pool.size(), 8u);
        EXPECT_TRUE(std::any_of(pool.begin(), pool.end(), [](const Probe& p) { return p.kind == "semantic_group"; }));
    }
    bool differ = false;
    // One pool that differs from the first is enough, since separate draws may happen to coincide.
    for (std::size_t i = 1; i < pools.size(); ++i) differ = differ || pools[i] != pools[0];
    EXPECT_TRUE(differ);  // the seeded starts are drawn anew for each pool

    // The engine's own generator drives the starts when given: equal seeds, equal pools.
    Random first(77), second(77);
    SemanticFieldDecoder again(vocabulary);
    EXPECT_EQ(FieldPlanner(decoder, {}, std::nullopt, &first).pool(), FieldPlanner(again, {}, std::nullopt, &second).pool());
}

TEST(BisectingBuilderTest, SmallAlphabetsGiveOneSeededStartPerLetter) {
    // Each letter occurs in six of the eight words, a mass of 0.75, and both together cover all of
    // them. Adding the second letter would therefore move away from half, so no start grows to
    // "ab".
    const auto vocabulary = make_vocabulary({"ab", "ba", "a", "b", "aab", "bb", "aa", "abb"});
    BisectingProbeBuilder builder(relation_index(vocabulary));
    std::vector<std::size_t> rows(8);
    std::iota(rows.begin(), rows.end(), 0);
    const Eigen::VectorXd weights = Eigen::VectorXd::Constant(8, 1.0 / 8.0);
    Random rng(3);
    const auto probes = builder.proposals(rows, weights, rng, 6);
    // Two letters: unseeded "a" (5 of 8 words... closest to half), seeded "a" and "b" repeat or add "b".
    std::set<std::string> values;
    for (const auto& probe : probes) values.insert(probe.value);
    EXPECT_EQ(values, (std::set<std::string>{"a", "b"}));
}
