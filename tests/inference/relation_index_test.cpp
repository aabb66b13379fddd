/*
 * Checks the index that turns a probe into one number per vocabulary word: 1 or 0 for spelling,
 * length and category probes, a graded value for meaning probes. Spelling results are compared as
 * word lists, meaning results with the relevance model. The remaining tests cover what is kept
 * between calls: relations cached inside one index, and whole indexes shared through
 * `relation_index`, with their limits, eviction and use from two threads.
 */
#include "core/error.hpp"
#include "inference/relation_index.hpp"
#include "semantics/semantic_relevance.hpp"
#include "test_vocabulary.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

using namespace tavrin;

namespace {

// Positions matter: later tests address "bee" as 2, "horse" as 9 and "tree" as 10, and the
// category lists below run parallel to the words.
const std::vector<std::string> kWords{"apple", "ape", "bee", "cheese", "eagle", "table", "sea", "we", "breeze", "horse", "tree", "paris"};
const std::vector<std::vector<std::string>> kCategories{
    {"noun.food", "noun.plant"}, {"noun.animal"},   {"noun.animal"},  {"noun.food"},   {"noun.animal"},  {"noun.artifact"},
    {"noun.object"},             {"noun.person"},   {"noun.phenomenon"}, {"noun.animal"}, {"noun.plant"}, {"noun.location"}};

Probe probe(const std::string& kind, const std::string& value, std::optional<int> position = std::nullopt,
            std::optional<std::string> contrast = std::nullopt) {
    return Probe{kind, value, value, position, std::move(contrast)};
}

std::vector<std::string> members(const std::shared_ptr<Vocabulary>& vocabulary, const Relation& relation) {
    std::vector<std::string> out;
    // Exact comparison with 1 leaves out graded values, and words come out in vocabulary order,
    // which the expected lists follow.
    for (Eigen::Index i = 0; i < relation->size(); ++i) {
        if ((*relation)(i) == 1.0f) out.push_back(vocabulary->words()[static_cast<std::size_t>(i)]);
    }
    return out;
}

}  // namespace

TEST(RelationIndexTest, LetterLevelKinds) {
    const auto vocabulary = make_vocabulary(kWords, kCategories);
    RelationIndex index(vocabulary);
    using V = std::vector<std::string>;
    // Positions count from 0, and -1 is the last letter: position 2 of "ape" is e. Letter groups
    // and `first` accept any of the given letters, and the space in "z p" is ignored. Length
    // ranges include both ends, so 4-5 takes "tree" and "apple".
    const std::vector<std::pair<Probe, V>> cases{
        {probe("letter", "z"), V{"breeze"}},
        {probe("bigram", "ee"), V{"bee", "cheese", "breeze", "tree"}},
        {probe("trigram", "ees"), V{"cheese"}},
        {probe("letter", "eez"), V{"breeze"}},
        {probe("bigram", "reez"), V{"breeze"}},  // longer than the postings: scanned
        {probe("letter_group", "z p"), V{"apple", "ape", "breeze", "paris"}},
        {probe("letter_group", "q"), V{}},
        {probe("first", "bt"), V{"bee", "table", "breeze", "tree"}},
        {probe("last", "s"), V{"paris"}},
        {probe("position", "e", 2), V{"ape", "bee", "cheese", "breeze", "tree"}},
        {probe("position", "e", -1), V{"apple", "ape", "bee", "cheese", "eagle", "table", "we", "breeze", "horse", "tree"}},
        {probe("position", "e", 4), V{"apple", "eagle", "table", "horse"}},
        {probe("prefix", "ap"), V{"apple", "ape"}},
        {probe("prefix", "chees"), V{"cheese"}},
        {probe("suffix", "eese"), V{"cheese"}},
        {probe("suffix", "reeze"), V{"breeze"}},
        {probe("length", "4-5"), V{"apple", "eagle", "table", "horse", "tree", "paris"}},
        {probe("length", "2"), V{"we"}},
        {probe("word", "horse"), V{"horse"}},
        {probe("finalist", "unicorn"), V{}},
        {probe("category", "living"), V{"apple", "ape", "bee", "eagle", "horse", "tree"}},
    };
    for (const auto& [shown, expected] : cases) EXPECT_EQ(members(vocabulary, index.relation(shown)), expected) << shown.key();
    EXPECT_EQ(members(vocabulary, index.relation(Probe{"letter", "", "", {}, {}})).size(), kWords.size());
    EXPECT_TRUE(index.relation(probe("neutral", "\xc2\xb7"))->isConstant(0.5f));
    // Text stands in for an empty value, case-folded.
    EXPECT_EQ(members(vocabulary, index.relation(Probe{"word", "HORSE", "", {}, {}})), V{"horse"});
}

TEST(RelationIndexTest, FailuresCarryTheirSentences) {
    const auto vocabulary = make_vocabulary(kWords, kCategories);
    RelationIndex index(vocabulary);
    // Group members that are blank or unknown are skipped, so a group fails only when none is
    // left; a contrast needs both of its words.
    const std::vector<std::pair<Probe, std::string>> cases{
        {probe("length", "five"), "Length probe needs an integer or inclusive range"},
        {probe("category", "idea"), "Unknown semantic category group: idea"},
        {probe("semantic", "unicorn"), "Unknown semantic probe: unicorn"},
        {probe("semantic_group", "unicorn, , dragon"), "Semantic group needs at least one known word"},
        {probe("contrast", "unicorn", std::nullopt, "bee"), "Unknown semantic probe: unicorn"},
        {probe("contrast", "bee"), "Contrast word must be in vocabulary"},
        {probe("contrast", "bee", std::nullopt, "dragon"), "Contrast word must be in vocabulary"},
        {probe("telepathy", "x"), "Unsupported probe kind: telepathy"},
    };
    for (const auto& [shown, message] : cases) {
        try {
            index.relation(shown);
            ADD_FAILURE() << message;
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    EXPECT_EQ(index.cached_relations(), 0u);  // failures are not cached
}

TEST(RelationIndexTest, CategoryAvailability) {
    // Every word a plant: "living" and "physical" cover the whole vocabulary and are unavailable.
    const auto all_plants = make_vocabulary({"oak", "elm", "ash"}, {{"noun.plant"}, {"noun.plant"}, {"noun.plant"}});
    RelationIndex plants(all_plants);
    // Each group here holds either all three words or none, and a probe on such a group could not
    // tell them apart, so none is offered. Asking for one directly throws.
    EXPECT_TRUE(plants.category_probes().empty());
    EXPECT_THROW(plants.relation(probe("category", "living")), Error);

    const auto vocabulary = make_vocabulary(kWords, kCategories);
    RelationIndex index(vocabulary);
    std::vector<std::string> keys;
    for (const auto& category : index.category_probes()) keys.push_back(category.value);
    EXPECT_EQ(keys, (std::vector<std::string>{"living", "person", "physical", "edible", "place", "event"}));
    EXPECT_EQ(index.category_probes()[0].text, "LIVING THING");
    EXPECT_EQ(CATEGORY_INSTRUCTIONS().size(), 12u);
}

TEST(RelationIndexTest, MeaningKindsComeFromTheRelevanceModel) {
    const auto vocabulary = make_vocabulary(kWords, kCategories);
    RelationIndex index(vocabulary);
    const SemanticRelevance& model = index.relevance();
    const auto bee = index.relation(probe("semantic", "bee"));
    EXPECT_EQ((*bee)(2), 1.0f);
    EXPECT_TRUE(bee->isApprox(model.relevance(2)));
    const auto group = index.relation(probe("semantic_group", "bee, horse,unicorn"));
    // A group takes the largest relevance per word among its known members; "unicorn" is skipped
    // and the space before "horse" is trimmed.
    EXPECT_TRUE(group->isApprox(model.relevance(2).cwiseMax(model.relevance(9))));
    const auto contrast = index.relation(probe("contrast", "bee", std::nullopt, "Horse"));
    // Above 0.5 leans to the probe's word and below 0.5 to its contrast, "Horse", which is matched
    // without regard to case. The values stay strictly between 0 and 1, so no word is ruled out
    // entirely.
    EXPECT_GT((*contrast)(2), 0.5f);
    EXPECT_LT((*contrast)(9), 0.5f);
    EXPECT_TRUE((contrast->array() > 0.0f).all() && (contrast->array() < 1.0f).all());
}

TEST(RelationIndexTest, MatrixPrefetchesSemanticRowsTogether) {
    const auto vocabulary = make_vocabulary(kWords, kCategories);
    RelationIndex index(vocabulary);
    EXPECT_EQ(index.matrix({}).rows(), 0);
    EXPECT_EQ(index.matrix({}).cols(), static_cast<Eigen::Index>(kWords.size()));
    index.prefetch({probe("semantic", "bee"), probe("letter", "a")});
    EXPECT_EQ(index.cached_relations(), 0u);  // one pending semantic probe: nothing prefetched
    const std::vector<Probe> pool{probe("semantic", "bee"), probe("letter", "a"), probe("semantic", "tree")};
    index.prefetch(pool);
    // Two, not three: the letter relation is not prefetched and waits until `matrix` asks for it.
    EXPECT_EQ(index.cached_relations(), 2u);
    // Rows follow the order of the pool whether or not a relation was cached: row 2 is "tree", row
    // 1 the letter a, which "apple" in column 0 contains.
    const MatrixXfR stacked = index.matrix(pool);
    EXPECT_TRUE(stacked.row(2).transpose().isApprox(index.relevance().relevance(10)));
    EXPECT_EQ(stacked(1, 0), 1.0f);
}

TEST(RelationIndexTest, RelationCacheKeepsTheMostRecent512) {
    std::vector<std::string> words;
    for (int i = 0; i < 30; ++i) words.push_back("w" + std::to_string(i));
    const auto vocabulary = make_vocabulary(words);
    RelationIndex index(vocabulary);
    const Relation first = index.relation(probe("length", "1-1"));
    // Together with "1-1" this asks for 601 different keys. With a limit of 512 the 89 oldest are
    // dropped, "1-1" among them.
    for (int i = 2; i < 602; ++i) index.relation(probe("length", "1-" + std::to_string(i)));
    EXPECT_EQ(index.cached_relations(), 512u);
    // `first` is still held, so its memory cannot be reused and a differing address proves a new
    // computation.
    EXPECT_NE(index.relation(probe("length", "1-1")).get(), first.get());  // evicted, recomputed
    const Relation recent = index.relation(probe("length", "1-601"));
    EXPECT_EQ(index.relation(probe("length", "1-601")).get(), recent.get());
}

TEST(RelationIndexTest, SharedCacheIsKeyedByIdentityAndKeepsEight) {
    const auto vocabulary = make_vocabulary(kWords, kCategories);
    // Equal content in another object: the shared cache must treat it as a different vocabulary.
    const auto twin = make_vocabulary(kWords, kCategories);
    const auto first = relation_index(vocabulary);
    EXPECT_EQ(relation_index(vocabulary).get(), first.get());
    EXPECT_NE(relation_index(twin).get(), first.get());
    auto view = std::make_shared<const MatrixXfR>(vocabulary->vectors() * 2.0f);
    const auto custom = relation_index(vocabulary, view);
    EXPECT_NE(custom.get(), first.get());
    EXPECT_TRUE(custom->has_custom_view());
    // Holds the subsets so that their addresses stay distinct while the loop runs; sizes 2 to 9
    // give the eight newer entries.
    std::vector<std::shared_ptr<Vocabulary>> subsets;
    for (std::size_t n = 2; n < 10; ++n) {
        subsets.push_back(vocabulary->subset(n));
        relation_index(subsets.back());
    }
    EXPECT_NE(relation_index(vocabulary).get(), first.get());  // evicted by eight newer ones
}

TEST(RelationIndexTest, ConcurrentLookupsNeverCorruptTheCaches) {
    std::vector<std::string> words;
    for (int i = 0; i < 200; ++i) words.push_back("word" + std::to_string(i) + std::string(1, static_cast<char>('a' + i % 26)));
    const auto vocabulary = make_vocabulary(words);
    // Counted in an atomic and checked once after both threads end, which keeps the assertions on
    // the main thread.
    std::atomic<int> mismatches{0};
    auto worker = [&](int offset) {
        for (int round = 0; round < 300; ++round) {
            // Every third round asks for a subset of 50 to 56 words, so the threads keep looking
            // up changing indexes in the shared cache. Even the smallest subset covers `round %
            // 40` below.
            auto index = relation_index(round % 3 ? vocabulary : vocabulary->subset(50 + round % 7));
            const int length = 5 + (round + offset) % 4;
            const Relation relation = index->relation(probe("length", std::to_string(length)));
            const Relation semantic = index->relation(probe("semantic", index->vocabulary().words()[static_cast<std::size_t>(round % 40)]));
            for (Eigen::Index i = 0; i < relation->size(); ++i) {
                // The expected answer is worked out from the stored lengths, which run from 6 to 8
                // here; length 5 must match no word.
                const bool expected = index->vocabulary().lengths()[static_cast<std::size_t>(i)] == length;
                if (((*relation)(i) == 1.0f) != expected) ++mismatches;
            }
            if ((*semantic)(round % 40) != 1.0f) ++mismatches;
            // Result unused: the call only adds load on the position lookups while the other
            // thread works.
            index->position_members(round % 5);
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}
