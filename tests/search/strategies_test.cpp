/*
 * Tests the probe strategies against a small fake engine instead of a real one. A strategy asks
 * the state for words, posterior, utilities and random numbers, builds a pool of probes and
 * returns one of them, reporting its stage back through set_stage. FakeState answers with fixed
 * values that a test changes between calls, such as trials, entropy or the favoured kind, and so
 * steers the strategy into the branch under test. The pool builders are also called directly,
 * where the order of the probes matters as well as their number.
 */
#include "core/error.hpp"
#include "search/strategies.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <set>

using namespace tavrin;

namespace {

// A small engine stand-in: a word list, a posterior and utility equal to a fixed score per kind.
class FakeState : public StrategyState {
public:
    // The set removes duplicates and sorts, so the letters come out in ascending order whatever
    // the word order. Letters are taken byte by byte, which is right for ASCII words only. The
    // posterior starts uniform, each word gets a direction of its own, and the fixed seed makes
    // runs repeatable.
    explicit FakeState(std::vector<std::string> words) : words_(std::move(words)), rng_(1) {
        std::set<char32_t> letters;
        for (const auto& word : words_) letters.insert(word.begin(), word.end());
        letters_.assign(letters.begin(), letters.end());
        posterior_ = Eigen::VectorXd::Constant(static_cast<Eigen::Index>(words_.size()), 1.0 / static_cast<double>(words_.size()));
        directions_ = MatrixXfR::Identity(static_cast<Eigen::Index>(words_.size()), static_cast<Eigen::Index>(words_.size()));
    }
    std::size_t candidate_count() const override { return words_.size(); }
    const std::string& word_at(std::size_t index) const override { return words_.at(index); }
    const std::u32string& letters() const override { return letters_; }
    const Eigen::VectorXd& posterior() const override { return posterior_; }
    const MatrixXfR& semantic_directions() override { return directions_; }
    std::vector<Probe> category_probes() override { return {Probe{"category", "A PLACE", "place", {}, {}}}; }
    Random& rng() override {
        // Counting the requests lets a test prove that a strategy left chance out of its decision.
        ++rng_uses;
        return rng_;
    }
    std::size_t trial_count() const override { return trials; }
    int max_probes() const override { return max; }
    double exploration() const override { return 0.08; }
    double entropy() const override { return entropy_value; }
    double initial_entropy() const override { return 10.0; }
    double effective_candidates() const override { return effective; }
    int finalist_count() const override { return 5; }
    std::vector<RankedWord> ranking(int) const override { return {}; }
    std::vector<std::size_t> top_indices(std::size_t k) const override {
        std::vector<std::size_t> order(words_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The stable sort keeps list order among equals, so under the uniform posterior the top k
        // are simply the first k words. A k beyond the list is cut to its length.
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return posterior_(a) > posterior_(b); });
        order.resize(std::min(k, order.size()));
        return order;
    }
    Eigen::VectorXd selection_utility(const std::vector<Probe>& pool) override {
        Eigen::VectorXd utility(static_cast<Eigen::Index>(pool.size()));
        // Probes of the favoured kind win clearly wherever they are in the pool, yet the others
        // keep a utility above zero.
        for (std::size_t i = 0; i < pool.size(); ++i) utility(i) = pool[i].kind == favourite ? 1.0 : 0.1;
        return utility;
    }
    // Only the semantic channel can be switched off; all others stay on.
    bool enabled(const std::string& channel) const override { return channel != "semantic" || semantic_enabled; }
    // Category and contrast probes count as meaning too, so switching that channel off has to
    // remove all three kinds. Kinds not named here, such as length or prefix, belong to the letter
    // channel.
    std::string channel_of(const Probe& probe) const override {
        if (probe.kind == "semantic" || probe.kind == "category" || probe.kind == "contrast") return "semantic";
        if (probe.kind == "finalist") return "recognition";
        return "letter";
    }
    void set_stage(const std::string& stage) override { this->stage = stage; }

    Eigen::VectorXd posterior_;
    std::size_t trials = 0;
    int max = 60;
    // It starts equal to initial_entropy(), which means nothing has been learned yet; 1.0 would
    // mean that nine tenths are gone.
    double entropy_value = 10.0;
    double effective = 100.0;
    bool semantic_enabled = true;
    std::string favourite = "letter";
    std::string stage;
    int rng_uses = 0;

private:
    std::vector<std::string> words_;
    std::u32string letters_;
    MatrixXfR directions_;
    Random rng_;
};

// Pool order is kept, and the tests rely on it when they pick probes by index.
std::vector<Probe> of_kind(const std::vector<Probe>& pool, const std::string& kind) {
    std::vector<Probe> out;
    std::copy_if(pool.begin(), pool.end(), std::back_inserter(out), [&](const Probe& p) { return p.kind == kind; });
    return out;
}

std::vector<std::string> texts(const std::vector<Probe>& probes) {
    std::vector<std::string> out;
    for (const auto& p : probes) out.push_back(p.text);
    return out;
}

}  // namespace

TEST(StrategiesTest, NamesCreateTheirStrategies) {
    // Both names must lead to the same strategy, so only equality is checked and not the name
    // itself.
    EXPECT_EQ(create_strategy("combined")->name(), create_strategy("adaptive")->name());
    EXPECT_EQ(create_strategy("letter-only")->name(), "LetterProbeStrategy");
    EXPECT_EQ(create_strategy("semantic-only")->name(), "SemanticProbeStrategy");
    try {
        create_strategy("psychic");
        FAIL();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Unknown probe strategy: psychic");
    }
}

TEST(StrategiesTest, OrthographicPoolForAlphabetAToF) {
    FakeState state({"abc", "def", "fade", "bead", "cafe"});
    const auto pool = orthographic_pool(state);
    EXPECT_EQ(texts(of_kind(pool, "letter")), (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
    const auto first = of_kind(pool, "first");
    // Six letters give six single probes and then three groups made by stepping three places: A
    // with D, B with E, C with F.
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(first[6].text, "A D\xe2\x80\xa6");
    EXPECT_EQ(first[6].value, "ad");
    EXPECT_EQ(first[7].text, "B E\xe2\x80\xa6");
    EXPECT_EQ(first[8].text, "C F\xe2\x80\xa6");
    // The literal is split because a hex escape takes in as many hex digits as follow, and the A
    // would be read as part of it.
    EXPECT_EQ(of_kind(pool, "last")[6].text, "\xe2\x80\xa6" "A D");
    const auto groups = texts(of_kind(pool, "letter_group"));
    ASSERT_EQ(groups.size(), 9u);
    // The last four entries deal the letters out in turn over four groups: E joins A and F joins
    // B, while C and D stay alone.
    EXPECT_EQ(std::vector<std::string>(groups.end() - 4, groups.end()), (std::vector<std::string>{"A E", "B F", "C", "D"}));
    const auto lengths = of_kind(pool, "length");
    ASSERT_EQ(lengths.size(), 10u);
    // Each underscore is followed by a space, the last one included.
    EXPECT_EQ(lengths[1].text, "_ _ _ _ ");
    EXPECT_EQ(lengths[1].value, "4");
    const auto prefixes = of_kind(pool, "prefix");
    EXPECT_EQ(prefixes[0].text, "AB\xe2\x80\xa6");
    EXPECT_TRUE(of_kind(pool, "trigram").size() <= 10u);
}

TEST(StrategiesTest, SemanticPoolSizesAndContrasts) {
    // The 52 distinct words exceed the requested 40, so the pool has to choose instead of taking
    // them all.
    std::vector<std::string> words;
    for (char a = 'a'; a <= 'z'; ++a) words.push_back(std::string(3, a));
    for (char a = 'a'; a <= 'z'; ++a) words.push_back(std::string(4, a));
    FakeState state(words);
    const auto pool = semantic_pool(state, 40);
    EXPECT_EQ(pool.front().kind, "category");
    const auto semantic = of_kind(pool, "semantic");
    // The sampled entries may repeat leaders: complete overlap leaves 20 probes and none gives 40.
    EXPECT_GE(semantic.size(), 20u);  // 20 leaders joined with 20 sampled entries
    EXPECT_LE(semantic.size(), 40u);
    const auto contrasts = of_kind(pool, "contrast");
    ASSERT_EQ(contrasts.size(), 4u);
    for (const auto& probe : contrasts) {
        // The assert has to come first, because the next line dereferences the optional.
        ASSERT_TRUE(probe.contrast);
        EXPECT_NE(probe.value, *probe.contrast);
        EXPECT_NE(probe.text.find("    "), std::string::npos);
    }
}

TEST(StrategiesTest, HybridHandsOverToFinalistsNearTheBudget) {
    // The pairs are the budget and the number of probes left at the handover. With 60 the switch
    // comes at trial 50, with 20 at trial 15, and each case checks the trial just before it too.
    for (const auto& [max, handover] : std::vector<std::pair<int, int>>{{60, 10}, {20, 5}}) {
        FakeState state({"abc", "abd", "bcd", "cde", "def", "efg", "fgh"});
        state.max = max;
        HybridAdaptiveStrategy strategy;
        state.trials = static_cast<std::size_t>(max - handover - 1);
        strategy.select_next_probe(state);
        EXPECT_NE(state.stage, "FINALIST_TEST") << max;
        state.trials = static_cast<std::size_t>(max - handover);
        EXPECT_EQ(strategy.select_next_probe(state).kind, "finalist") << max;
        EXPECT_EQ(state.stage, "FINALIST_TEST");
    }
}

TEST(StrategiesTest, HybridWithoutMeaningNeverExploresOrOffersMeaning) {
    FakeState state({"abc", "abd", "bcd", "cde", "def", "efg", "fgh"});
    state.semantic_enabled = false;
    // A meaning probe would win at once if it were offered, and the low entropy would otherwise
    // admit it, so only the disabled channel can keep it out.
    state.favourite = "semantic";
    state.entropy_value = 1.0;
    HybridAdaptiveStrategy strategy;
    // Thirty trials stay well below the handover at 50, so finalist probes cannot appear and spoil
    // the channel check.
    for (std::size_t n = 0; n < 30; ++n) {
        state.trials = n;
        const Probe probe = strategy.select_next_probe(state);
        EXPECT_EQ(state.channel_of(probe), "letter");
    }
    // This has to be checked before meaning is enabled, since the counter is never reset.
    EXPECT_EQ(state.rng_uses, 0);
    // With meaning enabled and a fifth of the entropy gone, meaning probes enter the pool.
    state.semantic_enabled = true;
    state.trials = 5;
    bool saw_meaning = false;
    // Entropy is still 1.0 of 10.0, far below the level needed. One meaning probe in twenty picks
    // is enough, as exploration may choose other kinds.
    for (int i = 0; i < 20; ++i) saw_meaning |= state.channel_of(strategy.select_next_probe(state)) == "semantic";
    EXPECT_TRUE(saw_meaning);
    EXPECT_GT(state.rng_uses, 0);
}

TEST(StrategiesTest, FinalistBatchShowsFiveDifferentWordsBeforeRepeating) {
    FakeState state({"abc", "abd", "bcd", "cde", "def", "efg", "fgh"});
    FinalistStrategy strategy;
    std::set<std::string> seen;
    // The same strategy object is used for all five calls because it has to remember what it has
    // shown. There are seven words but finalist_count() is 5, so the batch is exactly used up.
    for (int i = 0; i < 5; ++i) seen.insert(strategy.select_next_probe(state).value);
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(state.stage, "FINALIST_TEST");
}

TEST(StrategiesTest, RandomStrategyKeepsItsPool) {
    FakeState state({"abc", "abd", "bcd"});
    RandomProbeStrategy strategy;
    std::set<std::string> kinds;
    // The many picks give each kind in the pool ample chance to turn up, so a kind that is absent
    // at the end was most likely never in it.
    for (int i = 0; i < 200; ++i) kinds.insert(strategy.select_next_probe(state).kind);
    EXPECT_TRUE(kinds.count("finalist"));
    EXPECT_TRUE(kinds.count("semantic"));
    EXPECT_EQ(state.stage, "RANDOM_CONTROL");
}
