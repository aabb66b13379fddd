/*
 * Tests the decoder that turns a stream of probes and responses into a posterior over the
 * vocabulary. A session with a planted target supplies trials; observe() records or rejects each
 * one, and statistic(), split_half(), posterior(), ranking() and permutation_null() are then read
 * from the accumulated trials. Several results appear only after a minimum number of trials, so
 * many tests step across such a threshold one trial at a time. The remaining tests cover
 * symmetries that must hold exactly, the handling of bad input, and the fast median used for
 * robust scaling.
 */
#include "core/error.hpp"
#include "field_test_session.hpp"
#include "inference/field/field_decoder.hpp"
#include "inference/field/confidence_posterior.hpp"
#include "inference/field/response_preparation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavrin;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Members are initialised in the order they are declared, so the vocabulary and target must stay
// above the session that uses them. GoogleTest builds a new fixture for each test, so no trials
// carry over.
struct DecoderFixture : ::testing::Test {
    std::shared_ptr<Vocabulary> vocabulary = make_vocabulary(field_test_words(60));
    std::size_t target = 7;
    FieldTestSession session{*vocabulary, target, 40};
};

Probe letters(const std::string& value) { return Probe{"letter_group", value, value, std::nullopt, std::nullopt}; }

}  // namespace

TEST_F(DecoderFixture, RejectedTrialsLeaveEverythingUntouched) {
    SemanticFieldDecoder decoder(vocabulary);
    session.feed(decoder, 4);
    const Eigen::VectorXd posterior = decoder.posterior();
    const Eigen::VectorXd statistic = decoder.statistic();
    const Eigen::VectorXd response = Eigen::VectorXd::Ones(4);
    const Eigen::VectorXd missing = Eigen::VectorXd::Constant(4, kNaN);
    Eigen::VectorXd infinite(4);
    // Infinities count as missing just like NaN, so this response has no usable element at all.
    infinite << kNaN, kInf, -kInf, kNaN;
    EXPECT_FALSE(decoder.observe(letters("ab"), missing));
    EXPECT_FALSE(decoder.observe(letters("ab"), infinite));
    EXPECT_FALSE(decoder.observe(letters("ab"), Eigen::VectorXd()));
    // The quality must be positive and finite; anything else drops the trial without an exception.
    for (const double quality : {0.0, -1.0, kNaN, kInf}) EXPECT_FALSE(decoder.observe(letters("ab"), response, quality)) << quality;
    // Fixation and neutral displays carry no evidence about a word, so they are refused even with
    // a perfect response.
    EXPECT_FALSE(decoder.observe(Probe{"fixation", "+", "", std::nullopt, std::nullopt}, response));
    EXPECT_FALSE(decoder.observe(Probe{"neutral", "XXXX", "", std::nullopt, std::nullopt}, response));
    // A wrong length is treated as a caller's error and throws, unlike the unusable data above,
    // which only returns false. The four trials already fed fixed the length at 4.
    try {
        decoder.observe(letters("ab"), Eigen::VectorXd::Ones(3));
        FAIL() << "a change of response length must raise";
    } catch (const InvalidArgument& error) {
        EXPECT_STREQ(error.what(), "Response dimensionality changed within a session");
    }
    // The comparisons are exact because a rejected trial must leave no trace, not even through
    // recomputation.
    EXPECT_EQ(decoder.trials(), 4u);
    EXPECT_EQ(decoder.posterior(), posterior);
    EXPECT_EQ(decoder.statistic(), statistic);
    // Errors of the relation index pass through and record nothing.
    EXPECT_THROW(decoder.observe(Probe{"semantic", "nothing", "nothing", std::nullopt, std::nullopt}, response), Error);
    EXPECT_EQ(decoder.trials(), 4u);
    EXPECT_TRUE(decoder.observe(letters("ab"), response, 2.5));
    // The weight at index 4 belongs to the fifth trial. Its quality of 2.5 is capped at 1.
    EXPECT_EQ(decoder.weights()(4), 1.0);
}

TEST_F(DecoderFixture, PriorMustBeAFiniteNonnegativeDistribution) {
    const auto n = static_cast<Eigen::Index>(vocabulary->size());
    // The cases are one entry too few, no mass to normalise, and NaN; a single negative weight is
    // added below.
    std::vector<Eigen::VectorXd> bad{Eigen::VectorXd::Ones(n - 1), Eigen::VectorXd::Zero(n), Eigen::VectorXd::Constant(n, kNaN)};
    Eigen::VectorXd negative = Eigen::VectorXd::Ones(n);
    negative(3) = -0.5;
    bad.push_back(negative);
    for (const auto& prior : bad) {
        FieldDecoderSettings settings;
        settings.prior = prior;
        try {
            SemanticFieldDecoder decoder(vocabulary, nullptr, settings);
            FAIL() << "prior accepted";
        } catch (const InvalidArgument& error) {
            EXPECT_STREQ(error.what(), "Prior must be a finite nonnegative distribution over the vocabulary");
        }
    }
    FieldDecoderSettings settings;
    settings.prior = Eigen::VectorXd::LinSpaced(n, 1.0, 2.0);
    SemanticFieldDecoder decoder(vocabulary, nullptr, settings);
    EXPECT_NEAR(decoder.posterior().sum(), 1.0, 1e-12);
    // Normalising divides all entries by the same sum, so the 2:1 ratio of the last to the first
    // weight survives.
    EXPECT_NEAR(decoder.posterior()(n - 1) / decoder.posterior()(0), 2.0, 1e-12);
}

TEST_F(DecoderFixture, PosteriorStaysAtThePriorBeforeThreeTrials) {
    SemanticFieldDecoder decoder(vocabulary);
    const Eigen::VectorXd prior = decoder.prior();
    // A uniform prior over 60 words has entropy ln 60, and its exponential gives back 60 effective
    // candidates.
    EXPECT_NEAR(decoder.entropy(), std::log(60.0), 1e-12);
    EXPECT_NEAR(decoder.effective_candidates(), 60.0, 1e-9);
    // The checks run before each new trial, so they see 0, 1 and 2 trials. The third trial, added
    // in the last pass, is the first that can move the posterior.
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(decoder.posterior(), prior);
        EXPECT_EQ(decoder.separation(), 0.0);
        decoder.observe(session.probes[static_cast<std::size_t>(t)], session.responses[static_cast<std::size_t>(t)]);
    }
    EXPECT_NE(decoder.posterior(), prior);
}

TEST_F(DecoderFixture, IdenticalResponsesGiveThePrior) {
    SemanticFieldDecoder decoder(vocabulary);
    Eigen::VectorXd response(4);
    // The last channel is missing in every trial and the others never vary, so no column holds any
    // information.
    response << 1.0, -2.0, 3.0, kNaN;
    for (int t = 0; t < 12; ++t) decoder.observe(session.probes[static_cast<std::size_t>(t)], response);
    EXPECT_TRUE(decoder.statistic().isZero());
    EXPECT_TRUE(decoder.split_half().isZero());
    EXPECT_LE((decoder.posterior() - decoder.prior()).cwiseAbs().maxCoeff(), 1e-15);
    EXPECT_FALSE(decoder.direction());
    // Preparation still returns one column, so later matrix code does not meet an empty matrix.
    EXPECT_EQ(decoder.prepare().values.cols(), 1);
}

TEST_F(DecoderFixture, NegatedResponsesLeaveStatisticAndPosteriorUnchanged) {
    SemanticFieldDecoder plain(vocabulary), negated(vocabulary);
    session.feed(plain, 30);
    // The factor -1 flips every response. The common direction is estimated from the same
    // responses and flips with them, so the two signs cancel in the projections.
    session.feed(negated, 30, -1.0);
    EXPECT_LE((plain.statistic() - negated.statistic()).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LE((plain.posterior() - negated.posterior()).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LE((plain.split_half() - negated.split_half()).cwiseAbs().maxCoeff(), 1e-9);
    // The direction follows the data, so the planted target leads either way.
    EXPECT_EQ(plain.ranking(1)[0].word, vocabulary->words()[target]);
    EXPECT_GT(plain.ranking(1)[0].z, 3.0);
}

TEST_F(DecoderFixture, CandidatesAgainstTheCommonDirectionGainNothing) {
    // A word whose pattern is the exact complement of the target's runs against the direction.
    std::vector<std::string> words = field_test_words(30);
    words[0] = "abcd";
    words[1] = "efgh";
    const auto pair = make_vocabulary(words);
    SemanticFieldDecoder decoder(pair);
    Random rng(3);
    for (int t = 0; t < 24; ++t) {
        // Two trials out of three show a letter of "abcd": 16 against 8 over the 24 trials. The
        // index t % 4 varies the letter, so the words share a pattern only by group.
        const bool first = t % 3 != 0;
        const std::string value = first ? std::string(1, "abcd"[t % 4]) : std::string(1, "efgh"[t % 4]);
        Eigen::VectorXd response(2);
        // The first channel carries the group as +1 or -1 with little noise; the second is noise
        // alone.
        response << (first ? 1.0 : -1.0) + 0.1 * rng.normal(), rng.normal();
        decoder.observe(letters(value), response);
    }
    EXPECT_GT(decoder.statistic()(0), 0.0);
    EXPECT_LT(decoder.statistic()(1), 0.0);
    // Evidence counts in one direction only. A strongly negative statistic must not raise the word
    // above its prior, as a squared score would.
    EXPECT_LE(decoder.posterior()(1), decoder.prior()(1) + 1e-15);
    EXPECT_EQ(decoder.ranking(1)[0].index, 0u);
}

TEST_F(DecoderFixture, ConstantPatternsCarryNoEvidence) {
    std::vector<std::string> words = field_test_words(30);
    words[0] = "abcdefghijklmnop";  // member of every letter-group probe
    const auto full = make_vocabulary(words);
    SemanticFieldDecoder decoder(full);
    FieldTestSession planted(*full, 3, 20);
    planted.feed(decoder, 20);
    // A word related to every probe has a pattern that vanishes once it is centred, so its
    // statistic is exactly zero and not merely small.
    EXPECT_EQ(decoder.statistic()(0), 0.0);
    EXPECT_EQ(decoder.split_half()(0), 0.0);
    // Its share may still shrink, because the posterior is normalised and other words can gain.
    EXPECT_LE(decoder.posterior()(0), decoder.prior()(0));
}

TEST_F(DecoderFixture, NuisanceRegressionStartsAtThreeKPlusFour) {
    // With 12 nuisance columns the threshold is 3 * 12 + 4 = 40, so only the very last trial of
    // the loop switches the regression on.
    constexpr int kNuisance = 12;
    Random rng(21);
    SemanticFieldDecoder with(vocabulary), without(vocabulary), incomplete(vocabulary);
    std::vector<Eigen::VectorXd> nuisance;
    for (int t = 0; t < 40; ++t) {
        Eigen::VectorXd row(kNuisance);
        for (int k = 0; k < kNuisance; ++k) row(k) = rng.normal();
        nuisance.push_back(row);
        // The first four nuisance values leak into the four response channels, so removing them
        // must change the statistic.
        const Eigen::VectorXd response = session.responses[static_cast<std::size_t>(t)] + 0.8 * row.head(4);
        const auto& probe = session.probes[static_cast<std::size_t>(t)];
        with.observe(probe, response, 1.0, row);
        without.observe(probe, response);
        // One trial without a nuisance row turns the regression off for the whole session. This
        // decoder therefore matches the plain one even at trial 40.
        incomplete.observe(probe, response, 1.0, t == 5 ? std::nullopt : std::optional<Eigen::VectorXd>(row));
        const bool applies = t + 1 >= 3 * kNuisance + 4;
        EXPECT_EQ(with.statistic() != without.statistic(), applies) << "trial " << t + 1;
        EXPECT_EQ(incomplete.statistic(), without.statistic()) << "trial " << t + 1;
    }
    // Exactly: the regressed responses are weighted-orthogonal to every nuisance column.
    Eigen::MatrixXd responses(40, 4), confounds(40, kNuisance);
    for (int t = 0; t < 40; ++t) {
        responses.row(t) = session.responses[static_cast<std::size_t>(t)].transpose();
        confounds.row(t) = nuisance[static_cast<std::size_t>(t)].transpose();
    }
    // Uneven weights matter here: with equal ones, a regression that ignored the weights would
    // pass as well.
    Eigen::ArrayXd weights = Eigen::ArrayXd::LinSpaced(40, 0.3, 1.0);
    const Eigen::MatrixXd cleaned = remove_nuisance(responses, confounds, weights);
    const Eigen::MatrixXd centred = confounds.rowwise() - weighted_centre(confounds, weights);
    // These are the normal equations of weighted least squares: the centred confounds, multiplied
    // by the weights and the residuals, give zero.
    EXPECT_LE((centred.transpose() * weights.matrix().asDiagonal() * cleaned).cwiseAbs().maxCoeff(), 1e-9);
    // With 39 rows, one below the threshold, the responses come back unchanged.
    EXPECT_EQ(remove_nuisance(responses.topRows(39), confounds.topRows(39), weights.head(39)), responses.topRows(39));
}

TEST_F(DecoderFixture, SplitHalfNeedsSixTrials) {
    SemanticFieldDecoder decoder(vocabulary);
    for (int t = 0; t < 6; ++t) {
        // The check precedes each trial, so zero is expected for 0 to 5 trials and a value only
        // after the sixth.
        EXPECT_TRUE(decoder.split_half().isZero()) << t;
        decoder.observe(session.probes[static_cast<std::size_t>(t)], session.responses[static_cast<std::size_t>(t)]);
    }
    EXPECT_FALSE(decoder.split_half().isZero());
    session.feed(decoder, 0);
    SemanticFieldDecoder longer(vocabulary);
    session.feed(longer, 30);
    // Both halves contain the planted signal, so the target's pattern agrees across them and the
    // value is positive.
    EXPECT_GT(longer.split_half()(static_cast<Eigen::Index>(target)), 0.0);
}

TEST_F(DecoderFixture, PermutationNullNeedsEightTrialsAndBoundsItsPValue) {
    SemanticFieldDecoder decoder(vocabulary);
    session.feed(decoder, 7);
    // The empty result at seven trials differs from a null with a poor p-value: no permutation
    // result exists yet.
    EXPECT_FALSE(decoder.permutation_null());
    session.feed(decoder, 0);
    for (int t = 7; t < 40; ++t) decoder.observe(session.probes[static_cast<std::size_t>(t)], session.responses[static_cast<std::size_t>(t)]);
    const auto null = decoder.permutation_null(64);
    ASSERT_TRUE(null);
    EXPECT_EQ(null->permutations, 64);
    EXPECT_EQ(null->maxima.size(), 64u);
    EXPECT_EQ(null->observed_max, decoder.statistic().maxCoeff());
    // The observed order is counted with the shuffles: p = (1 + hits) / (1 + 64). With no hits it
    // is 1/65 and can never be zero.
    EXPECT_NEAR(null->p_value, 1.0 / 65.0, 1e-15);  // the planted target beats every shuffle
    EXPECT_GE(null->null_p95, null->null_median);
    EXPECT_GE(null->null_max, null->null_p95);
    EXPECT_GT(null->standardized, 0.0);
    EXPECT_EQ(null->observed_separation, decoder.separation());
    const Json record = null->to_json();
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"observed_max", "permutations", "maxima", "null_median", "null_p95", "null_max",
                                              "standardized", "observed_separation", "p_value"}));
    // Each null draws afresh; the default count is the decoder's.
    const auto again = decoder.permutation_null();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->permutations, 192);
    // Only the first 64 of the 192 maxima are compared, so a generator restarted from the same
    // state would show up as equality despite the different counts.
    EXPECT_NE(std::vector<double>(again->maxima.begin(), again->maxima.begin() + 64), null->maxima);
    // An empty permutation set cannot give quantiles or a p-value, so a count of zero is refused.
    EXPECT_THROW(decoder.permutation_null(0), InvalidArgument);

    // Without any link between probes and responses the p-value is spread, never below 1/(P+1).
    SemanticFieldDecoder noise(vocabulary);
    FieldTestSession(*vocabulary, target, 16, 4, 0.0, 9).feed(noise, 16);
    const auto flat = noise.permutation_null(64);
    ASSERT_TRUE(flat);
    EXPECT_GE(flat->p_value, 1.0 / 65.0);
    // This holds for the fixed seed of 9. Even without any signal, a p-value falls below 0.05 in
    // about one run out of twenty, so changing the seed or the trial count can break it.
    EXPECT_GT(flat->p_value, 0.05);
}

TEST_F(DecoderFixture, OneElementResponseIsOneStandardisedColumn) {
    SemanticFieldDecoder decoder(vocabulary);
    for (int t = 0; t < 20; ++t) {
        // Keeping only the first channel leaves nothing to combine, so preparation comes down to
        // standardising one column.
        decoder.observe(session.probes[static_cast<std::size_t>(t)], session.responses[static_cast<std::size_t>(t)].head(1));
    }
    const Eigen::MatrixXd prepared = decoder.prepare().values;
    ASSERT_EQ(prepared.cols(), 1);
    EXPECT_NEAR(prepared.mean(), 0.0, 1e-12);
    EXPECT_NEAR(std::sqrt((prepared.array() - prepared.mean()).square().mean()), 1.0, 1e-12);
    EXPECT_EQ(decoder.ranking(1)[0].word, vocabulary->words()[target]);
    ASSERT_TRUE(decoder.direction());
    // A unit vector in one dimension is either +1 or -1. The sign is arbitrary, hence the absolute
    // value.
    EXPECT_NEAR(std::abs((*decoder.direction())(0)), 1.0, 1e-12);
}

TEST_F(DecoderFixture, ProjectLastAndRecentRows) {
    SemanticFieldDecoder decoder(vocabulary);
    // Without trials there is no last row, so the projection is 0 and the recent rows are an empty
    // optional.
    EXPECT_EQ(decoder.project_last(Eigen::VectorXd::Ones(1)), 0.0);
    EXPECT_FALSE(decoder.recent_rows({0, 1}, 3));
    session.feed(decoder, 12);
    const auto direction = decoder.direction();
    ASSERT_TRUE(direction);
    const Eigen::MatrixXd prepared = decoder.prepare().values;
    // After 12 trials the latest one is row 11 of the prepared matrix, and the direction must live
    // in that same prepared space.
    EXPECT_DOUBLE_EQ(decoder.project_last(direction), prepared.row(11).dot(*direction));
    EXPECT_EQ(decoder.project_last(std::nullopt), 0.0);
    // A direction of the wrong length gives 0 instead of an exception.
    EXPECT_EQ(decoder.project_last(Eigen::VectorXd::Ones(direction->size() + 1)), 0.0);

    const std::vector<std::size_t> columns{target, 0, 59};
    const auto rows = decoder.recent_rows(columns, 3);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows(), 3);
    for (int r = 0; r < 3; ++r) {
        // The last 3 of 12 trials are 9, 10 and 11, returned oldest first. The columns follow the
        // order requested, not the order of the vocabulary.
        const auto relation = decoder.relations().relation(session.probes[static_cast<std::size_t>(9 + r)]);
        for (std::size_t j = 0; j < columns.size(); ++j) EXPECT_EQ((*rows)(r, static_cast<Eigen::Index>(j)), (*relation)(static_cast<Eigen::Index>(columns[j])));
    }
    // A count that is zero, negative or larger than the session means all trials.
    for (const int count : {0, -1, 50}) EXPECT_EQ(decoder.recent_rows(columns, count)->rows(), 12) << count;
}

TEST_F(DecoderFixture, RankingIsClampedAndKeepsIndexOrderOnTies) {
    SemanticFieldDecoder decoder(vocabulary);
    // A request for nothing still returns the leader, and one for more than the vocabulary is cut
    // to 60, so callers can always read the first entry.
    const auto first = decoder.ranking(0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].index, 0u);
    const auto all = decoder.ranking(500);
    ASSERT_EQ(all.size(), 60u);
    // Without trials all words tie, so the ranking must keep vocabulary order for the result to be
    // repeatable.
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].index, i);
    const Json entry = all[0].to_json();
    EXPECT_EQ(entry.begin().key(), "word");
    EXPECT_EQ(entry.size(), 4u);
    session.feed(decoder, 20);
    const auto ranked = decoder.ranking(5);
    for (std::size_t i = 1; i < ranked.size(); ++i) EXPECT_GE(ranked[i - 1].score, ranked[i].score);
    // The z value is the word's raw statistic divided by the scale of the null.
    EXPECT_NEAR(ranked[0].z, decoder.statistic()(static_cast<Eigen::Index>(ranked[0].index)) / decoder.null_scale(), 1e-12);
}

TEST(FieldStatisticTest, BucketMedianIsTheExactMedian) {
    Random rng(8);
    for (const Eigen::Index n : {1, 2, 3, 10, 101, 5000, 20000}) {
        Eigen::ArrayXd values(n);
        // Every seventh value comes from a long exponential tail. This stretches the range, so a
        // method that divides it into buckets finds most values crowded into a few of them.
        for (Eigen::Index i = 0; i < n; ++i) values(i) = i % 7 == 0 ? std::exp(6.0 * rng.uniform()) : rng.normal();
        // A third of the values are made equal, for example the first 3 of 10, so that the median
        // may fall within a run of ties.
        if (n > 3) values.head(n / 3) = 0.25;  // ties across the middle
        std::vector<double> sorted(values.data(), values.data() + n);
        std::sort(sorted.begin(), sorted.end());
        // For an even count the median is the mean of the two middle values. The comparison is
        // exact, so an approximate bucket answer would fail.
        const double expected = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
        EXPECT_EQ(fast_median(values), expected) << n;
        EXPECT_EQ(fast_robust_scale(values), robust_scale(values)) << n;
    }
    // Equal values have a range of zero, which would give buckets no width.
    EXPECT_EQ(fast_median(Eigen::ArrayXd::Constant(6, -2.0)), -2.0);
}
