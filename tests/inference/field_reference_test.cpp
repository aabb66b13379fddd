// The decoder and the confidence posterior against numbers computed independently with NumPy
// (data/field_reference.py) for one fixed random session with missing values and nuisance.
#include "core/files.hpp"
#include "core/json.hpp"
#include "inference/field/confidence_posterior.hpp"
#include "inference/field/field_decoder.hpp"
#include "test_vocabulary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

using namespace tavrin;

namespace {

constexpr double kTolerance = 1e-4;

// JSON has no NaN or infinities, so the fixture writes null for NaN and strings for the rest:
// "inf" gives plus infinity, and every other string gives minus infinity.
double cell(const Json& value) {
    if (value.is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (value.is_string()) return value.get<std::string>() == "inf" ? INFINITY : -INFINITY;
    return value.get<double>();
}

Eigen::VectorXd vector_of(const Json& values) {
    Eigen::VectorXd out(static_cast<Eigen::Index>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) out(static_cast<Eigen::Index>(i)) = cell(values[i]);
    return out;
}

// The ASSERT returns from this helper only, so the calling test runs on. Sizes come first because
// Eigen cannot subtract vectors of unequal length, and `maxCoeff` needs at least one entry.
void expect_close(const Eigen::VectorXd& actual, const Json& expected, const std::string& what) {
    const Eigen::VectorXd reference = vector_of(expected);
    ASSERT_EQ(actual.size(), reference.size()) << what;
    const double worst = (actual - reference).cwiseAbs().maxCoeff();
    EXPECT_LE(worst, kTolerance) << what;
}

void expect_confidence(const ConfidencePosterior& posterior, const Json& expected, const std::string& what) {
    expect_close(posterior.posterior(), expected["posterior"], what + " posterior");
    EXPECT_NEAR(posterior.effect(), expected["effect"].get<double>(), kTolerance) << what;
    EXPECT_NEAR(posterior.signal_probability(), expected["signal_probability"].get<double>(), kTolerance) << what;
    EXPECT_NEAR(posterior.confidence(), expected["confidence"].get<double>(), kTolerance) << what;
    EXPECT_EQ(posterior.converged(), expected["converged"].get<bool>()) << what;
    if (expected["bayes_factor"].is_null()) {
        EXPECT_FALSE(posterior.bayes_factor()) << what;
    } else {
        ASSERT_TRUE(posterior.bayes_factor()) << what;
        const double factor = expected["bayes_factor"].get<double>();
        // The tolerance is relative above 1 and absolute below: a factor of 250 may differ by
        // 0.025, one of 0.3 by 0.0001.
        EXPECT_NEAR(*posterior.bayes_factor(), factor, kTolerance * std::max(1.0, factor)) << what;
    }
}

}  // namespace

TEST(FieldReferenceTest, MatchesTheNumPyComputation) {
    const Json fixture = parse_json(read_file(std::filesystem::path(TAVRIN_TEST_DATA_DIR) / "field_reference.json"));
    const auto vocabulary = make_vocabulary(fixture["words"].get<std::vector<std::string>>());
    SemanticFieldDecoder decoder(vocabulary);
    const auto& checkpoints = fixture["checkpoints"];
    // Index of the next checkpoint to meet. It only moves forward, so the fixture must list
    // checkpoints by rising trial count.
    std::size_t next = 0;
    for (std::size_t t = 0; t < fixture["probes"].size(); ++t) {
        const auto& record = fixture["probes"][t];
        const Probe probe{record["kind"], record["value"], record["value"], std::nullopt, std::nullopt};
        // Missing values reach the decoder as NaN through `cell`. A refused trial ends the test,
        // since every later statistic would rest on different data than the reference.
        ASSERT_TRUE(decoder.observe(probe, vector_of(fixture["responses"][t]), fixture["quality"][t].get<double>(),
                                    vector_of(fixture["nuisance"][t])));
        // Trials count from 1 and `t` from 0, so a checkpoint at 8 trials is met when `t` is 7.
        // The bound is tested first, which keeps `checkpoints[next]` from being read past the end.
        if (next == checkpoints.size() || checkpoints[next]["trials"].get<std::size_t>() != t + 1) continue;
        const Json& expected = checkpoints[next++];
        const std::string at = "at trial " + std::to_string(t + 1);
        SCOPED_TRACE(at);
        EXPECT_EQ(decoder.prepare().values.cols(), expected["columns"].get<Eigen::Index>());
        expect_close(decoder.statistic(), expected["statistic"], "statistic");
        expect_close(decoder.split_half(), expected["split_half"], "split-half statistic");
        expect_close(decoder.posterior(), expected["posterior"], "posterior");
        EXPECT_NEAR(decoder.null_scale(), expected["null_scale"].get<double>(), kTolerance);
        EXPECT_NEAR(decoder.separation(), expected["separation"].get<double>(), kTolerance);
        // A null here skips the comparison; it does not require the decoder to return nothing.
        if (!expected["explained_variance"].is_null()) {
            ASSERT_TRUE(decoder.explained_variance());
            const auto& explained = *decoder.explained_variance();
            expect_close(Eigen::Map<const Eigen::VectorXd>(explained.data(), static_cast<Eigen::Index>(explained.size())),
                         expected["explained_variance"], "explained variance");
        }

        // Built afresh from the decoder's prior at each checkpoint, so nothing carries over from
        // the one before.
        ConfidencePosterior bound(decoder.prior());
        bound.update(decoder.statistic(), 0.01);
        expect_confidence(bound, expected["confidence_bound"], "p-value bound");

        if (expected.contains("maxima")) {
            // The shuffles come from the fixture because orders drawn here would not match those
            // behind the reference maxima.
            std::vector<std::vector<std::size_t>> orders;
            for (const auto& order : fixture["permutations"]) orders.push_back(order.get<std::vector<std::size_t>>());
            const auto maxima = decoder.permuted_maxima(decoder.prepare().values, orders);
            const Eigen::Map<const Eigen::VectorXd> found(maxima.data(), static_cast<Eigen::Index>(maxima.size()));
            expect_close(found, expected["maxima"], "permutation maxima");
            ConfidencePosterior gated(decoder.prior());
            // The p-value is the fixture's, so it does not depend on the `maxima` computed here.
            // `found` only views `maxima`, which must outlive it.
            gated.update(decoder.statistic(), expected["p_value"].get<double>(), std::nullopt, found.array());
            expect_confidence(gated, expected["confidence_null"], "permutation density ratio");
        }
    }
    // Catches a checkpoint that was never met, for example one beyond the last trial, which would
    // otherwise skip its checks silently.
    EXPECT_EQ(next, checkpoints.size());
}
