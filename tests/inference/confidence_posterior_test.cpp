/*
 * Checks how a p-value, and optionally a list of permutation maxima, becomes a probability per
 * candidate. The free helpers are tested first, on inputs whose answers can be worked out by hand.
 * A ConfidencePosterior is then built from a prior and fed through update(), and its accessors are
 * read afterwards. One object takes several updates in a row, so the later checks also show that a
 * new call replaces the evidence of the previous one.
 */
#include "core/error.hpp"
#include "inference/field/confidence_posterior.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavrin;

TEST(ConfidencePosteriorTest, PermutationCounts) {
    // A tail of 0.001 gets 65536 permutations, but a tail of 1e-7 gets 2^20, whose smallest
    // p-value is only about 1e-6. The count therefore stops keeping pace with extreme confidence.
    const std::vector<std::pair<double, long>> cases{{0.5, 64}, {0.9, 256}, {0.95, 512}, {0.99, 4096}, {0.999, 65536}};
    for (const auto& [confidence, count] : cases) EXPECT_EQ(permutations_for(confidence), count) << confidence;
    EXPECT_EQ(permutations_for(0.9999999), 1048576);
}

TEST(ConfidencePosteriorTest, OddsAndScales) {
    // The expected odds are 1 / (e * p * ln(1/p)), which is 1 at p = 1/e. At p = 0.9 that formula
    // would rise again to about 3.9, so the odds stay at 1 and only the second argument, 2,
    // remains. At p = 0.01 they are about 8.
    EXPECT_EQ(signal_odds(1.0 / std::exp(1.0)), 1.0);
    EXPECT_EQ(signal_odds(0.9, 2.0), 2.0);
    EXPECT_NEAR(signal_odds(0.01), 1.0 / (std::exp(1.0) * 0.01 * std::log(100.0)), 1e-12);
    Eigen::ArrayXd values(5);
    values << 1, 2, 3, 4, 100;
    // The median is 3 and the absolute deviations are 2, 1, 0, 1 and 97, whose median is 1. The
    // outlier has no effect.
    EXPECT_NEAR(robust_scale(values), 1.4826, 1e-12);
    EXPECT_EQ(robust_scale(Eigen::ArrayXd::Zero(4)), 1e-12);
    Eigen::ArrayXd seven = Eigen::ArrayXd::LinSpaced(7, 0, 1);
    EXPECT_FALSE(gumbel_fit(seven));
    // Twenty values are enough in number, but without spread there is no scale to fit.
    EXPECT_FALSE(gumbel_fit(Eigen::ArrayXd::Constant(20, 3.0)));
    Eigen::ArrayXd eight = Eigen::ArrayXd::LinSpaced(8, 0, 1);
    const auto fit = gumbel_fit(eight);
    ASSERT_TRUE(fit);
    // This is the fit by moments with the population deviation: sd is about 0.327, so the scale is
    // about 0.255 and the location about 0.353.
    const double sd = std::sqrt((eight - eight.mean()).square().mean());
    EXPECT_NEAR(fit->scale, sd * std::sqrt(6.0) / M_PI, 1e-12);
    EXPECT_NEAR(fit->location, eight.mean() - 0.5772156649 * fit->scale, 1e-12);
}

TEST(ConfidencePosteriorTest, ZeroScoresGiveThePrior) {
    Eigen::VectorXd prior(4);
    prior << 1, 2, 3, 4;
    ConfidencePosterior posterior(prior);
    // The p-value is strong, yet equal scores favour no word, so the result is the prior divided
    // by its sum of 10.
    posterior.update(Eigen::VectorXd::Zero(4), 0.001);
    EXPECT_EQ(posterior.scale(), 1e-12);
    EXPECT_EQ(posterior.effect(), 0.0);
    EXPECT_TRUE(posterior.converged());
    EXPECT_TRUE(posterior.posterior().isApprox(prior / 10.0, 1e-12));
    EXPECT_EQ(posterior.leader(), 3);
}

TEST(ConfidencePosteriorTest, PValueBoundAndGumbelExtremes) {
    const Eigen::VectorXd uniform = Eigen::VectorXd::Constant(10, 0.1);
    Eigen::VectorXd scores = Eigen::VectorXd::LinSpaced(10, -1, 1);
    ConfidencePosterior posterior(uniform);
    posterior.update(scores, 0.5);
    // A p-value of 0.5 lies above 1/e, so the odds are 1 and the probability is 1 / (1 + 1).
    EXPECT_EQ(posterior.signal_probability(), 0.5);
    EXPECT_EQ(posterior.evidence_source(), "p-value bound");
    EXPECT_FALSE(posterior.report()["signal_bayes_factor"].is_number());

    Eigen::ArrayXd maxima = Eigen::ArrayXd::LinSpaced(32, 0.9, 1.1);
    scores(9) = 50.0;  // far above the null maxima
    posterior.update(scores, 0.5, std::nullopt, maxima);
    EXPECT_EQ(posterior.evidence_source(), "permutation density ratio");
    // The extreme must come out as exactly 1 with an infinite factor, not as NaN from dividing by
    // a vanished null density.
    EXPECT_EQ(posterior.signal_probability(), 1.0);
    EXPECT_TRUE(std::isinf(*posterior.bayes_factor()));

    scores.setConstant(-20.0);
    scores(0) = -10.0;  // far below
    posterior.update(scores, 0.01, std::nullopt, maxima);
    // The density ratio overrides the p-value here: 0.01 alone would have given odds of about 8.
    EXPECT_EQ(*posterior.bayes_factor(), 0.0);
    EXPECT_TRUE(posterior.posterior().isApprox(uniform, 1e-12));

    // Seven finite maxima are not enough for a fit; an empty list counts as none.
    posterior.update(scores, 0.5, std::nullopt, Eigen::ArrayXd::LinSpaced(7, 0, 1));
    EXPECT_EQ(posterior.evidence_source(), "p-value bound");
    posterior.update(scores, 0.5, std::nullopt, Eigen::ArrayXd(0));
    EXPECT_EQ(posterior.evidence_source(), "p-value bound");
}

TEST(ConfidencePosteriorTest, StrongLeaderAndInvalidInput) {
    const Eigen::VectorXd uniform = Eigen::VectorXd::Constant(100, 0.01);
    Eigen::VectorXd scores(100);
    for (int i = 0; i < 100; ++i) scores(i) = std::sin(i * 1.7);
    scores(42) = 9.0;
    ConfidencePosterior posterior(uniform);
    // 1/4097 is the smallest p-value that 4096 permutations can give. It yields odds of about 181,
    // a signal probability near 0.995.
    posterior.update(scores, 1.0 / 4097.0);
    EXPECT_EQ(posterior.leader(), 42);
    EXPECT_GT(posterior.effect(), 0.0);
    EXPECT_GT(posterior.report()["conditional_confidence"].get<double>(), 0.9);
    // The confidence is a mixture: the conditional distribution counts when there is a signal, and
    // the prior of 0.01 when there is none.
    EXPECT_NEAR(posterior.confidence(), posterior.signal_probability() * posterior.conditional()(42) + (1 - posterior.signal_probability()) * 0.01, 1e-12);

    Eigen::VectorXd bad = scores;
    bad(3) = NAN;
    // Unusable scores, whether NaN or of the wrong length, do not throw. They fall back to the
    // prior, whereas a bad prior makes the constructor throw.
    posterior.update(bad, 0.001);
    EXPECT_TRUE(posterior.posterior().isApprox(uniform));
    EXPECT_EQ(posterior.signal_probability(), 0.0);
    posterior.update(Eigen::VectorXd::Zero(3), 0.001);
    EXPECT_TRUE(posterior.posterior().isApprox(uniform));

    EXPECT_EQ(posterior.ranking(0).size(), 1u);
    EXPECT_EQ(posterior.ranking(500).size(), 100u);
    EXPECT_THROW(ConfidencePosterior(Eigen::VectorXd::Zero(3)), InvalidArgument);
    Eigen::VectorXd nan_prior = uniform;
    nan_prior(0) = NAN;
    EXPECT_THROW(ConfidencePosterior{nan_prior}, InvalidArgument);
    const Json report = posterior.report();
    // "version" sorts after "conditional_confidence", so finding it first shows that the record
    // keeps insertion order.
    EXPECT_EQ(report.begin().key(), "version");
    EXPECT_EQ(report["version"], "permutation-gated-one-of-v-1");
}
