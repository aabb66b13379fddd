// The whitened preparation of the field decoder: it reads the units and signs of the encoded
// columns away, keeps a response confined to a few columns among correlated nuisance columns,
// and its permutation null scores the prepared rows exactly as the observed statistic does.
#include "core/random.hpp"
#include "field_test_session.hpp"
#include "inference/field/field_decoder.hpp"
#include "inference/field/response_preparation.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace tavrin;

namespace {

constexpr int kColumns = 24;
constexpr int kNuisance = 12;
constexpr int kFactors = 8;

// Letter-group trials whose response sits on columns 0 and 1 only, under nuisance structure
// shared by the columns (eight common factors, weak on the response columns) and measured
// confounds on columns 2 to 5.
struct WideSession {
    std::vector<Probe> probes;
    std::vector<Eigen::VectorXd> responses;
    std::vector<Eigen::VectorXd> confounds;
    std::vector<double> qualities;

    WideSession(const Vocabulary& vocabulary, std::size_t target, int trials, double gain, std::uint64_t seed) {
        const FieldTestSession letters(vocabulary, target, trials, 1, 0.0, seed);
        Random rng(seed + 1);
        Eigen::MatrixXd loadings(kFactors, kColumns);
        for (Eigen::Index i = 0; i < loadings.size(); ++i) loadings.data()[i] = 2.0 * rng.normal();
        loadings.leftCols(2) *= 0.25;  // the response columns take only a little of it
        const std::string& word = vocabulary.words()[target];
        for (int t = 0; t < trials; ++t) {
            const Probe& probe = letters.probes[static_cast<std::size_t>(t)];
            const bool member = word.find_first_of(probe.value) != std::string::npos;
            Eigen::VectorXd factors(kFactors), nuisance(kNuisance), response(kColumns);
            for (int k = 0; k < kFactors; ++k) factors(k) = rng.normal();
            for (int k = 0; k < kNuisance; ++k) nuisance(k) = rng.normal();
            for (int c = 0; c < kColumns; ++c) response(c) = rng.normal();
            response += loadings.transpose() * factors;
            response.segment(2, 4) += 0.7 * nuisance.head(4);
            response.head(2).array() += gain * (member ? 0.5 : -0.5);
            probes.push_back(probe);
            responses.push_back(response);
            confounds.push_back(nuisance);
            qualities.push_back(0.5 + 0.5 * rng.uniform());
        }
    }

    // Feeds every trial, each response column c multiplied by factors(c).
    void feed(SemanticFieldDecoder& decoder, bool with_confounds, const Eigen::VectorXd& factors) const {
        for (std::size_t t = 0; t < probes.size(); ++t) {
            const Eigen::VectorXd response = responses[t].cwiseProduct(factors);
            decoder.observe(probes[t], response, qualities[t], with_confounds ? std::optional<Eigen::VectorXd>(confounds[t]) : std::nullopt);
        }
    }
};

FieldDecoderSettings settings_for(FieldPreparation preparation) {
    FieldDecoderSettings settings;
    settings.preparation = preparation;
    return settings;
}

std::vector<std::size_t> order_of(const Eigen::VectorXd& statistic) {
    std::vector<std::size_t> order(static_cast<std::size_t>(statistic.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return statistic(static_cast<Eigen::Index>(a)) > statistic(static_cast<Eigen::Index>(b));
    });
    return order;
}

struct DecoderCase {
    const char* name;
    FieldPreparation preparation;
    bool confounds;
    int trials;
};

}  // namespace

// Scaled and negated columns (a change of units or of the sign convention of a feature) give the
// same statistic, so the same ranking, with and without the confound regression.
TEST(WhitenedPreparationTest, InvariantToUnitsAndSignOfTheColumns) {
    const auto vocabulary = make_vocabulary(field_test_words(80));
    const WideSession session(*vocabulary, 9, 100, 2.0, 31);
    Eigen::VectorXd factors(kColumns);
    for (int c = 0; c < kColumns; ++c) factors(c) = (c % 3 == 1 ? -1.0 : 1.0) * std::pow(10.0, (c % 7) - 3);
    for (const bool with_confounds : {false, true}) {
        SCOPED_TRACE(with_confounds ? "with confounds" : "without confounds");
        SemanticFieldDecoder plain(vocabulary, nullptr, settings_for(FieldPreparation::whitened));
        SemanticFieldDecoder changed(vocabulary, nullptr, settings_for(FieldPreparation::whitened));
        session.feed(plain, with_confounds, Eigen::VectorXd::Ones(kColumns));
        session.feed(changed, with_confounds, factors);
        const double largest = plain.statistic().cwiseAbs().maxCoeff();
        EXPECT_LE((plain.statistic() - changed.statistic()).cwiseAbs().maxCoeff(), 1e-6 * largest);
        EXPECT_EQ(order_of(plain.statistic()), order_of(changed.statistic()));
        EXPECT_EQ(plain.ranking(1)[0].word, vocabulary->words()[9]);
    }
}

// The null's draws permute the prepared rows that the observed statistic was computed from, so
// the identity permutation reproduces the observed maximum: every preparation, with and without
// confounds, unequal trial weights, and the one-column response of the estimate fallback.
TEST(WhitenedPreparationTest, PermutationNullHoldsTheObservedStatisticAmongItsDraws) {
    const auto vocabulary = make_vocabulary(field_test_words(80));
    const WideSession session(*vocabulary, 4, 60, 1.0, 7);
    const std::vector<DecoderCase> cases{
        {"variance", FieldPreparation::variance, false, 30},
        {"variance, confounds", FieldPreparation::variance, true, 60},
        {"whitened", FieldPreparation::whitened, false, 9},
        {"whitened", FieldPreparation::whitened, false, 30},
        {"whitened, confounds", FieldPreparation::whitened, true, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.trials) + " trials");
        SemanticFieldDecoder decoder(vocabulary, nullptr, settings_for(c.preparation));
        for (int t = 0; t < c.trials; ++t) {
            const auto i = static_cast<std::size_t>(t);
            decoder.observe(session.probes[i], session.responses[i], session.qualities[i],
                            c.confounds ? std::optional<Eigen::VectorXd>(session.confounds[i]) : std::nullopt);
        }
        const Eigen::MatrixXd prepared = decoder.prepare().values;
        EXPECT_EQ(prepared.cols(), c.preparation == FieldPreparation::whitened ? kColumns : 6);
        std::vector<std::size_t> identity(decoder.trials());
        std::iota(identity.begin(), identity.end(), 0);
        const double observed = decoder.statistic().maxCoeff();
        const double drawn = decoder.permuted_maxima(prepared, {identity}).front();
        EXPECT_NEAR(drawn, observed, 1e-5 * std::abs(observed));
        // And the null's record compares against that same observed maximum.
        const auto null = decoder.permutation_null(32);
        ASSERT_TRUE(null);
        EXPECT_EQ(null->observed_max, observed);
    }
    // One column: whitening a single column is scaling it, as the variance preparation does.
    for (const auto preparation : {FieldPreparation::variance, FieldPreparation::whitened}) {
        SemanticFieldDecoder decoder(vocabulary, nullptr, settings_for(preparation));
        for (std::size_t t = 0; t < 30; ++t) decoder.observe(session.probes[t], session.responses[t].head(1), session.qualities[t]);
        std::vector<std::size_t> identity(decoder.trials());
        std::iota(identity.begin(), identity.end(), 0);
        EXPECT_NEAR(decoder.permuted_maxima(decoder.prepare().values, {identity}).front(), decoder.statistic().maxCoeff(),
                    1e-5 * std::abs(decoder.statistic().maxCoeff()));
    }
}

// A null of many draws is scored in batches shared between two threads: each draw's maximum is
// the one that draw gives alone, in its own place, and the identity among them (here in a batch
// of the second thread) reproduces the observed maximum.
TEST(WhitenedPreparationTest, ManyDrawsGiveWhatEachDrawGivesAlone) {
    const auto vocabulary = make_vocabulary(field_test_words(80));
    const WideSession session(*vocabulary, 4, 60, 1.0, 7);
    for (const auto preparation : {FieldPreparation::variance, FieldPreparation::whitened}) {
        SCOPED_TRACE(field_preparation_name(preparation));
        SemanticFieldDecoder decoder(vocabulary, nullptr, settings_for(preparation));
        session.feed(decoder, true, Eigen::VectorXd::Ones(kColumns));
        const Eigen::MatrixXd prepared = decoder.prepare().values;
        Random rng(5);
        std::vector<std::vector<std::size_t>> orders;
        for (int p = 0; p < 100; ++p) orders.push_back(rng.permutation(decoder.trials()));
        std::iota(orders[41].begin(), orders[41].end(), 0);
        const std::vector<double> together = decoder.permuted_maxima(prepared, orders);
        ASSERT_EQ(together.size(), orders.size());
        for (std::size_t p = 0; p < orders.size(); ++p) {
            const double alone = decoder.permuted_maxima(prepared, {orders[p]}).front();
            EXPECT_NEAR(together[p], alone, 1e-6 * std::abs(alone)) << "draw " << p;
        }
        const double observed = decoder.statistic().maxCoeff();
        EXPECT_NEAR(together[41], observed, 1e-5 * std::abs(observed));
    }
}

// A response on two of 24 columns under shared nuisance structure: keeping the few components of
// largest variance loses it to the nuisance, whitening every column keeps it.
TEST(WhitenedPreparationTest, ResponseOnTwoColumnsSurvivesWhitening) {
    const auto vocabulary = make_vocabulary(field_test_words(80));
    constexpr int kSessions = 8;
    int whitened_first = 0, variance_first = 0;
    for (int s = 0; s < kSessions; ++s) {
        const std::size_t target = static_cast<std::size_t>(5 * s + 3);
        const WideSession session(*vocabulary, target, 100, 1.6, 100 + static_cast<std::uint64_t>(s));
        SemanticFieldDecoder whitened(vocabulary, nullptr, settings_for(FieldPreparation::whitened));
        SemanticFieldDecoder variance(vocabulary, nullptr, settings_for(FieldPreparation::variance));
        session.feed(whitened, false, Eigen::VectorXd::Ones(kColumns));
        session.feed(variance, false, Eigen::VectorXd::Ones(kColumns));
        whitened_first += whitened.ranking(1)[0].index == target;
        variance_first += variance.ranking(1)[0].index == target;
    }
    // Measured: 8 of 8 whitened, 2 of 8 by variance components.
    EXPECT_GE(whitened_first, 7);
    EXPECT_LE(variance_first, 4);
}

// The frozen whitened preparation maps the session's own trials to exactly their prepared rows,
// so confirmation responses are read in the basis the direction was found in.
TEST(WhitenedPreparationTest, FrozenPreparationReproducesTheWhitenedRows) {
    Random rng(3);
    constexpr int kTrials = 50;
    Eigen::MatrixXd responses(kTrials, 10), nuisance(kTrials, 3);
    for (Eigen::Index i = 0; i < responses.size(); ++i) responses.data()[i] = rng.normal();
    for (Eigen::Index i = 0; i < nuisance.size(); ++i) nuisance.data()[i] = rng.normal();
    responses.col(3) += 3.0 * responses.col(1);  // correlated columns
    responses.col(6).setConstant(2.0);           // dropped
    responses(4, 2) = std::numeric_limits<double>::quiet_NaN();
    const Eigen::ArrayXd weights = Eigen::ArrayXd::LinSpaced(kTrials, 0.3, 1.0);
    const PreparedResponses prepared = prepare_responses(responses, nuisance, weights, 6, FieldPreparation::whitened);
    ASSERT_TRUE(prepared.preparation.whitening);
    EXPECT_FALSE(prepared.preparation.basis);
    EXPECT_FALSE(prepared.explained_variance);
    ASSERT_EQ(prepared.values.cols(), 9);
    for (int t = 0; t < kTrials; ++t) {
        const Eigen::VectorXd row = prepared.preparation.apply(responses.row(t).transpose(), Eigen::VectorXd(nuisance.row(t).transpose()), weights(t));
        EXPECT_LE((row - prepared.values.row(t).transpose()).cwiseAbs().maxCoeff(), 1e-9) << "trial " << t;
    }
}
