/*
 * Builds small vocabularies in memory and checks what the constructor accepts, how cuts are made,
 * which values are computed on first use, and how lookups rank words. Test parts go from a helper
 * into the constructor, which consumes them, so anything needed afterwards is read back from the
 * vocabulary or copied beforehand. Several tests compare addresses rather than contents, because
 * sharing and caching are the behaviour under test. The lookup tests use a hand-made set of five
 * words whose meanings, lengths and frequencies are known, so that the expected order can be
 * worked out on paper.
 */
#include "semantics/vocabulary.hpp"

#include "core/error.hpp"
#include "pack_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace tavrin {
namespace {

using testing::random_matrix;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives every word one row of a generated matrix and leaves the optional parts unset, so a test
// changes just the part it is about.
VocabularyParts parts_of(std::vector<std::string> words, int dimensions = 6) {
    VocabularyParts parts;
    // The row count is read from the list before the next statement moves it away; in the other
    // order the matrix could be sized from an emptied list.
    parts.vectors = random_matrix(static_cast<int>(words.size()), dimensions, 7);
    parts.words = std::move(words);
    return parts;
}

// Turns a refused construction into its message and a successful one into an empty string, so a
// test that expects a message also fails when nothing is thrown. An exception that is not an Error
// passes through and fails the test by itself.
std::string construction_error(VocabularyParts parts) {
    try {
        Vocabulary vocabulary(std::move(parts));
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

// The first word is written as a plain e followed by a combining accent, with spaces around it,
// and must come out as the single composed character without the spaces.
TEST(VocabularyConstruction, NormalisesWordsAndRowsAndFillsDefaults) {
    VocabularyParts parts = parts_of({"  Cafe\xCC\x81 ", "STRASSE", "dog"});
    // Changes the row's length but not its direction, so the unit norm expected below shows that
    // the constructor rescales rows.
    parts.vectors.row(2) *= 40.0f;
    Vocabulary vocabulary(std::move(parts));
    EXPECT_THAT(vocabulary.words(), ElementsAre("caf\xC3\xA9", "strasse", "dog"));
    // Queries are folded like the stored words. Full case folding turns ß into ss, which plain
    // lower-casing would not do, so this finds the entry given as STRASSE.
    EXPECT_EQ(vocabulary.find("Straße"), 1u);
    EXPECT_EQ(vocabulary.find("CAFÉ"), 0u);
    EXPECT_FALSE(vocabulary.find("cat"));
    EXPECT_NEAR(vocabulary.vectors().row(2).norm(), 1.0f, 1e-6f);
    EXPECT_THAT(vocabulary.frequencies(), ElementsAre(1.0, 1.0, 1.0));
    EXPECT_EQ(vocabulary.version(), "custom-1");
    EXPECT_EQ(vocabulary.embedding_version(), "custom-1+calibrated-relevance-1");
    EXPECT_EQ(vocabulary.records()[2], Json({{"word", "dog"}}));
    EXPECT_EQ(vocabulary.lexical_vectors(), nullptr);
}

// Each block starts from parts that are otherwise acceptable and spoils one thing, so the message
// can be traced to that single fault.
TEST(VocabularyConstruction, RefusesBadPartsWithTheirMessages) {
    const std::string words_message = "Vocabulary must contain unique, nonempty normalized words";
    const std::string rows_message = "Embedding rows must match vocabulary and contain finite numbers";
    EXPECT_EQ(construction_error(parts_of({})), words_message);
    // Uniqueness is judged after folding: both spellings become "dog".
    EXPECT_EQ(construction_error(parts_of({"Dog", "dog"})), words_message);
    // Whitespace alone is trimmed to an empty word, which is refused with the same message as a
    // duplicate.
    EXPECT_EQ(construction_error(parts_of({"dog", " \t"})), words_message);

    VocabularyParts short_rows = parts_of({"a", "b"});
    // Three rows for two words; the width of four is no problem in itself.
    short_rows.vectors = random_matrix(3, 4, 1);
    EXPECT_EQ(construction_error(std::move(short_rows)), rows_message);
    VocabularyParts not_finite = parts_of({"a", "b"});
    not_finite.vectors(1, 2) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(construction_error(std::move(not_finite)), rows_message);

    VocabularyParts zero_row = parts_of({"a", "b"});
    // The row is tiny rather than exactly zero: six values of 1e-12 give a length of about
    // 2.4e-12. Its refusal shows that a near-zero row counts as having no direction.
    zero_row.vectors.row(0).setConstant(1e-12f);
    EXPECT_EQ(construction_error(std::move(zero_row)), "Every vocabulary entry must have a nonzero semantic vector");

    const std::string frequency_message = "Frequencies must be finite, nonnegative, and have positive total";
    // The four cases are one value for two words, a total of zero, a negative value whose total is
    // still positive (-1 + 3 = 2), and an infinite value.
    for (const std::vector<double>& frequencies :
         {std::vector<double>{1.0}, {0.0, 0.0}, {-1.0, 3.0}, {1.0, std::numeric_limits<double>::infinity()}}) {
        // Built anew on each pass because the constructor takes the parts over.
        VocabularyParts parts = parts_of({"a", "b"});
        parts.frequencies = frequencies;
        EXPECT_EQ(construction_error(std::move(parts)), frequency_message);
    }

    VocabularyParts lexical = parts_of({"a", "b"});
    lexical.lexical_vectors = random_matrix(2, 3, 2);
    // The optional view obeys the same rule as the main vectors: a zero row cannot be scaled to
    // unit length.
    lexical.lexical_vectors->row(1).setZero();
    EXPECT_EQ(construction_error(std::move(lexical)), "Invalid lexical embedding view");

    VocabularyParts map = parts_of({"a", "b"});
    // Two rows match the two words, but a map needs three columns.
    map.coordinates3d = random_matrix(2, 2, 3);
    EXPECT_EQ(construction_error(std::move(map)), "Invalid 3D inspection coordinates");
}

// A requested size is brought into the range from one to the word count, so 0 gives one word and a
// billion gives four. The version suffix names the size actually used, not the size asked for.
TEST(VocabularyCutting, SubsetClampsAndCutsEveryArrayAlike) {
    VocabularyParts parts = parts_of({"one", "two", "three", "four"});
    parts.version = "pack-2";
    parts.lexical_vectors = random_matrix(4, 3, 4);
    parts.coordinates3d = random_matrix(4, 3, 5);
    parts.metadata = {{"source", "x"}};
    Vocabulary vocabulary(std::move(parts));

    const auto first = vocabulary.subset(0);
    EXPECT_EQ(first->size(), 1u);
    EXPECT_EQ(first->version(), "pack-2:first-1");
    const auto all = vocabulary.subset(1000000000);
    EXPECT_EQ(all->size(), 4u);
    EXPECT_EQ(all->version(), "pack-2:first-4");
    const auto two = vocabulary.subset(2);
    EXPECT_THAT(two->words(), ElementsAre("one", "two"));
    // A cut keeps the leading rows, and the optional arrays must be cut with it, or row i would
    // stop belonging to word i.
    EXPECT_TRUE(two->vectors().isApprox(vocabulary.vectors().topRows(2)));
    EXPECT_TRUE(two->lexical_vectors()->isApprox(vocabulary.lexical_vectors()->topRows(2)));
    EXPECT_TRUE(two->coordinates3d()->isApprox(vocabulary.coordinates3d()->topRows(2)));
    EXPECT_EQ(two->metadata(), vocabulary.metadata());
    // Without an embedding_version in the metadata the derived version differs per cut.
    EXPECT_EQ(two->embedding_version(), "pack-2:first-2+calibrated-relevance-1");
}

TEST(VocabularyCutting, AWholeSubsetSharesItsRowsAndLazyValuesButKeepsItsOwnVersion) {
    VocabularyParts parts = parts_of({"one", "two", "three", "four"});
    parts.version = "pack-2";
    parts.lexical_vectors = random_matrix(4, 3, 4);
    Vocabulary vocabulary(std::move(parts));
    const auto all = vocabulary.subset(4);
    EXPECT_EQ(all->version(), "pack-2:first-4");
    EXPECT_EQ(all->embedding_version(), "pack-2:first-4+calibrated-relevance-1");
    EXPECT_THAT(all->words(), ElementsAre("one", "two", "three", "four"));
    EXPECT_EQ(all->find("three"), 2u);
    // Compares the shared pointers, not the numbers, so an equal copy of the matrix would fail
    // here.
    EXPECT_EQ(all->shared_vectors(), vocabulary.shared_vectors());
    EXPECT_EQ(all->lexical_vectors(), vocabulary.lexical_vectors());
    // A fit made through either serves both; a cut keeps its own.
    EXPECT_EQ(&all->relevance_model(), &vocabulary.relevance_model());
    EXPECT_EQ(&all->lengths(), &vocabulary.lengths());
    // The temporary cut lives until the comparison ends, so both models exist at once and
    // different addresses really mean different models.
    EXPECT_NE(&vocabulary.subset(3)->relevance_model(), &vocabulary.relevance_model());
}

// When the metadata names an embedding version, that name replaces the pack version in the derived
// string. Cutting leaves it unchanged, since the leading rows are still the same vectors.
TEST(VocabularyCutting, EmbeddingVersionOfThePackIsSharedBySubsets) {
    VocabularyParts parts = parts_of({"one", "two", "three"});
    parts.version = "pack-2";
    parts.metadata = {{"embedding_version", "vectors-9"}};
    Vocabulary vocabulary(std::move(parts));
    EXPECT_EQ(vocabulary.embedding_version(), "vectors-9+calibrated-relevance-1");
    EXPECT_EQ(vocabulary.subset(2)->embedding_version(), vocabulary.embedding_version());
}

// The result follows the order of the request, not of the source. Requested words are trimmed and
// folded first, which is why "one" and "One" count as a repeat.
TEST(VocabularyCutting, SelectKeepsTheGivenOrderAndRefusesUnknownOrRepeatedWords) {
    VocabularyParts parts = parts_of({"one", "two", "three"});
    parts.frequencies = std::vector<double>{3.0, 2.0, 1.0};
    Vocabulary vocabulary(std::move(parts));
    const std::vector<std::string> wanted{"THREE", " one"};
    const auto selected = vocabulary.select(wanted);
    EXPECT_THAT(selected->words(), ElementsAre("three", "one"));
    // Source frequencies 3, 2, 1 belong to one, two, three, so asking for three and then one gives
    // 1, 3.
    EXPECT_THAT(selected->frequencies(), ElementsAre(1.0, 3.0));
    EXPECT_EQ(selected->version(), "custom-1:selection");
    EXPECT_TRUE(selected->vectors().row(0).isApprox(vocabulary.vectors().row(2)));
    const std::vector<std::string> unknown{"four"}, repeated{"one", "One"};
    EXPECT_THROW(vocabulary.select(unknown), Error);
    EXPECT_THROW(vocabulary.select(repeated), Error);
}

TEST(VocabularyLazyValues, AlphabetAndLengthsCountCharactersNotBytes) {
    // The second word takes five bytes but has three characters, because each é is two bytes in
    // UTF-8. The alphabet is expected without repeats and in code point order, which puts é after
    // t.
    Vocabulary vocabulary(parts_of({"b-a", "\xC3\xA9t\xC3\xA9", "ab"}));
    EXPECT_THAT(vocabulary.alphabet(), ElementsAre("-", "a", "b", "t", "\xC3\xA9"));
    EXPECT_THAT(vocabulary.lengths(), ElementsAre(3, 3, 2));
}

TEST(VocabularyLazyValues, MapFallsBackToPrincipalScoresPaddedWithZeros) {
    Vocabulary pair(parts_of({"a", "b"}));
    const MatrixXfR& map = pair.map_coordinates3d();
    ASSERT_EQ(map.rows(), 2);
    ASSERT_EQ(map.cols(), 3);
    // Two points span a single direction once centred, so there is no third score and the column
    // is filled with zeros to keep the map three columns wide.
    EXPECT_EQ(map.col(2).norm(), 0.0f);
    // Two centred points lie on one line: the first score is ± half their distance.
    const float half_distance = (pair.vectors().row(0) - pair.vectors().row(1)).norm() / 2.0f;
    // The sign of a principal axis is arbitrary, hence the absolute value here and the check below
    // that the two scores are opposite.
    EXPECT_NEAR(std::abs(map(0, 0)), half_distance, 1e-5f);
    EXPECT_NEAR(map(0, 0), -map(1, 0), 1e-5f);

    // Larger: the scores reproduce the centred data's projection variance ordering.
    Vocabulary many(parts_of({"a", "b", "c", "d", "e", "f", "g", "h"}, 5));
    const MatrixXfR& scores = many.map_coordinates3d();
    const Eigen::VectorXf variance = scores.colwise().squaredNorm();
    EXPECT_GE(variance[0], variance[1]);
    EXPECT_GE(variance[1], variance[2]);
    // Scores on different principal axes are uncorrelated, so the product of the two columns is
    // zero up to rounding.
    EXPECT_NEAR(scores.col(0).dot(scores.col(1)), 0.0f, 1e-3f);

    VocabularyParts stored = parts_of({"a", "b"});
    stored.coordinates3d = random_matrix(2, 3, 9);
    // Copied before the parts are moved into the vocabulary, which would leave nothing reliable to
    // compare with.
    const MatrixXfR expected = *stored.coordinates3d;
    EXPECT_TRUE(Vocabulary(std::move(stored)).map_coordinates3d().isApprox(expected));
}

TEST(VocabularyLazyValues, ModelsAreBuiltOnceEvenUnderConcurrentFirstUse) {
    Vocabulary vocabulary(parts_of({"a", "b", "c", "d", "e"}));
    // Sized in advance so that each thread writes its own element and the vector is not resized
    // while threads run.
    std::vector<const SemanticRelevance*> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while earlier threads may
        // still be starting.
        threads.emplace_back([&, t] { seen[t] = &vocabulary.relevance_model(); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const SemanticRelevance* model : seen) EXPECT_EQ(model, seen[0]);
    EXPECT_EQ(vocabulary.relevance_model_for().get(), seen[0]);
    // Passing the vocabulary's own vectors must lead to the main model, not to a separate fit for
    // an alternative view.
    EXPECT_EQ(vocabulary.relevance_model_for(vocabulary.shared_vectors()).get(), seen[0]);
}

TEST(VocabularyLazyValues, AlternativeViewModelIsCachedByViewIdentity) {
    Vocabulary vocabulary(parts_of({"a", "b", "c", "d", "e"}));
    const auto first_view = std::make_shared<const MatrixXfR>(random_matrix(5, 3, 11));
    // Same numbers at another address: the cache must treat it as a new view, since it compares
    // identity and not contents.
    const auto second_view = std::make_shared<const MatrixXfR>(*first_view);
    const auto first = vocabulary.relevance_model_for(first_view);
    EXPECT_EQ(vocabulary.relevance_model_for(first_view), first);
    const auto second = vocabulary.relevance_model_for(second_view);
    EXPECT_NE(second, first);
    // The second view displaced the first, so this is a new fit. The old model is still held by
    // the test, so its address cannot be reused and the inequality is reliable.
    EXPECT_NE(vocabulary.relevance_model_for(first_view), first);  // the cache holds one view only
    EXPECT_EQ(first->directions().cols(), 3);
    // Four rows cannot describe five words, so the view is refused.
    EXPECT_THROW(vocabulary.relevance_model_for(std::make_shared<const MatrixXfR>(random_matrix(4, 3, 1))),
                 InvalidArgument);
}

// Four words in two tight pairs along different axes, plus a fifth far from both.
Vocabulary clustered_vocabulary() {
    VocabularyParts parts;
    parts.words = {"cat", "dog", "car", "van", "sky"};
    parts.vectors.resize(5, 4);
    parts.vectors << 1.0f, 0.1f, 0.0f, 0.0f,  //
        1.0f, 0.0f, 0.1f, 0.0f,               //
        0.0f, 1.0f, 0.0f, 0.1f,               //
        0.0f, 1.0f, 0.1f, 0.0f,               //
        0.0f, 0.0f, 0.0f, 1.0f;
    // All five words have three letters, so length cannot separate them and controls are ordered
    // by frequency, and by meaning when asked.
    parts.frequencies = std::vector<double>{100.0, 90.0, 30.0, 100.0, 95.0};
    return Vocabulary(std::move(parts));
}

TEST(VocabularyLookups, NeighborsRankByCorrectedCosineAndHandleSelf) {
    const Vocabulary vocabulary = clustered_vocabulary();
    const std::vector<ScoredWord> near = vocabulary.neighbors("Cat", 2);
    ASSERT_EQ(near.size(), 2u);
    EXPECT_EQ(near[0].word, "dog");
    EXPECT_GT(near[0].score, near[1].score);
    const Eigen::VectorXf cosines = vocabulary.relevance_model().similarity(0);
    // Row 0 is cat and element 1 is dog, so the score must be the model's own similarity and not a
    // raw dot product of the rows.
    EXPECT_NEAR(near[0].score, cosines[1], 1e-6);

    const auto all_but_self = vocabulary.neighbors("cat", 50);
    EXPECT_EQ(all_but_self.size(), 4u);
    for (const ScoredWord& entry : all_but_self) EXPECT_NE(entry.word, "cat");
    // Passing false keeps the query word in the list, where it leads with a similarity of one.
    const auto with_self = vocabulary.neighbors("cat", 50, false);
    ASSERT_EQ(with_self.size(), 5u);
    EXPECT_EQ(with_self[0].word, "cat");
    EXPECT_NEAR(with_self[0].score, 1.0, 1e-5);
    EXPECT_THROW(vocabulary.neighbors("horse"), Error);
}

TEST(VocabularyLookups, MatchedControlsFollowLengthAndFrequencyAndAvoidMeaning) {
    const Vocabulary vocabulary = clustered_vocabulary();
    // Same length as "cat"; frequency gaps order them: van (none), sky, dog, car (30 vs 100).
    EXPECT_THAT(vocabulary.matched_controls("cat", 4), ElementsAre("van", "sky", "dog", "car"));
    // "dog" means nearly what "cat" means, which costs it more than car's frequency gap.
    EXPECT_THAT(vocabulary.matched_controls("cat", 4, true), ElementsAre("van", "sky", "car", "dog"));
    // Asking for ten controls among five words gives four, as the word itself is left out.
    const auto everything = vocabulary.matched_controls("cat", vocabulary.size() + 5);
    EXPECT_EQ(everything.size(), vocabulary.size() - 1);
    EXPECT_THAT(everything, ::testing::Not(::testing::Contains("cat")));
    EXPECT_THROW(vocabulary.matched_controls("horse"), Error);
}

TEST(VocabularyLookups, SemanticRelevanceIsOneAtTheWordAndUsesTheRequestedView) {
    const Vocabulary vocabulary = clustered_vocabulary();
    const Eigen::VectorXf own = vocabulary.semantic_relevance("dog");
    ASSERT_EQ(own.size(), 5);
    EXPECT_EQ(own[1], 1.0f);
    EXPECT_GT(own[0], own[4]);
    // Five rows fit the five words, but the values are unrelated to the clusters, so the
    // relevances must change while the word keeps exactly one.
    const auto flipped = std::make_shared<const MatrixXfR>(random_matrix(5, 4, 21));
    const Eigen::VectorXf other = vocabulary.semantic_relevance("dog", flipped);
    EXPECT_EQ(other[1], 1.0f);
    EXPECT_FALSE(other.isApprox(own));
    EXPECT_THROW(vocabulary.semantic_relevance("horse"), Error);
}

}  // namespace
}  // namespace tavrin
