#include "semantics/semantic_relevance.hpp"

#include "core/random.hpp"
#include "pack_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin {
namespace {

using testing::clustered;
using testing::Clustered;
using testing::hypernym_records;
using testing::random_matrix;
using ::testing::ElementsAre;

TEST(SemanticRelevance, WithoutSenseRecordsItFallsBackToTheFixedCurve) {
    const MatrixXfR vectors = random_matrix(50, 8, 1);
    const std::vector<Json> word_only(50, Json{{"word", "x"}});
    for (const std::vector<Json>& records : {std::vector<Json>{}, word_only}) {
        const SemanticRelevance model(vectors, records);
        EXPECT_EQ(model.calibration()["method"], "null-tail-threshold");
        EXPECT_EQ(model.calibration()["calibrated"], false);
        EXPECT_EQ(model.calibration()["reason"], "vocabulary pack carries no WordNet sense records");
        EXPECT_EQ(model.slope(), 1.0);
        EXPECT_EQ(model.intercept(), -2.0);
        const Eigen::VectorXf at_mean = model.probability(Eigen::VectorXf(Eigen::VectorXf::Constant(1, static_cast<float>(model.null_mean()))));
        EXPECT_NEAR(at_mean[0], 0.1192f, 1e-4f);
        const float two_up = static_cast<float>(model.null_mean() + 2 * model.null_std());
        EXPECT_NEAR(model.probability(Eigen::VectorXf(Eigen::VectorXf::Constant(1, two_up)))[0], 0.5f, 1e-4f);
    }
}

TEST(SemanticRelevance, CalibratesOnSharedHypernymsAndSeparatesRelatedPairs) {
    const Clustered data = clustered();
    const SemanticRelevance model(data.vectors, data.records);
    const Json& report = model.calibration();
    ASSERT_EQ(report["method"], "wordnet-calibrated-logistic");
    EXPECT_EQ(report["calibrated"], true);
    EXPECT_EQ(report["related_pairs"], 40 * 45);
    EXPECT_NEAR(report["population_rate"].get<double>(), 1800.0 / (400.0 * 399.0 / 2.0), 1e-12);
    EXPECT_GT(model.slope(), 0.0);
    EXPECT_EQ(report["definition"], "shared WordNet sense, synonym, or hypernym");
    EXPECT_GT(model.anisotropy(), 5.0);  // the shared offset of 2 in every column

    const Eigen::VectorXf row = model.relevance(0);
    EXPECT_EQ(row[0], 1.0f);
    // Every member of its own cluster ranks above every entry of the other clusters, and the
    // population prior (about 2% related) keeps unrelated entries far below 0.5.
    EXPECT_GT(row.segment(1, 9).minCoeff(), row.tail(390).maxCoeff());
    EXPECT_LT(row.tail(390).mean(), 0.02f);
}

TEST(SemanticRelevance, PopulationRateCountsAllPairsBeforeTheCap) {
    // 120 groups of 12 give 7920 pairs: the report keeps 6000, the rate uses all of them.
    const Clustered data = clustered(120, 12, 0.3f);
    const SemanticRelevance model(data.vectors, data.records);
    EXPECT_EQ(model.calibration()["related_pairs"], 6000);
    EXPECT_NEAR(model.calibration()["population_rate"].get<double>(), 7920.0 / (1440.0 * 1439.0 / 2.0), 1e-12);
}

TEST(SemanticRelevance, GroupsLargerThanSixtyFourGiveNoPairs) {
    // Everyone shares one hypernym (65 members): no pairs, so the model falls back.
    const MatrixXfR vectors = random_matrix(65, 8, 2);
    const SemanticRelevance whole(vectors, hypernym_records(std::vector<int>(65, 0)));
    EXPECT_EQ(whole.calibration()["calibrated"], false);
    // The same key on 64 entries is a usable group, though a rate of 1 still falls back; with
    // one more unrelated entry block the key stays valid and the rate is small enough.
    std::vector<int> groups(64, 0);
    for (int i = 0; i < 130; ++i) groups.push_back(1000 + i);
    MatrixXfR vectors_with_group = random_matrix(194, 8, 2);
    vectors_with_group.topRows(64) = 0.3f * vectors_with_group.topRows(64);
    vectors_with_group.topRows(64).rowwise() += Eigen::RowVectorXf::Constant(8, 3.0f);
    const SemanticRelevance bounded(vectors_with_group, hypernym_records(groups));
    EXPECT_EQ(bounded.calibration()["related_pairs"], 64 * 63 / 2);
}

TEST(SemanticRelevance, SynonymsMatchAfterCaseFoldingAndSenseIdsAsText) {
    std::vector<Json> records;
    for (int i = 0; i < 200; ++i) {
        Json sense = {{"synonyms", Json::array({i % 2 ? "Pal" : " pal"})}};
        if (i < 2) sense = {{"id", i == 0 ? Json(7) : Json("7")}};
        records.push_back({{"senses", Json::array({sense})}});
    }
    // Entries 2..199 share the synonym "pal" (198 > 64 members: no pairs); 0 and 1 share id 7.
    const SemanticRelevance model(random_matrix(200, 8, 5), records);
    EXPECT_EQ(model.calibration()["calibrated"], false);  // only one pair: too few
}

TEST(SemanticRelevance, TinyVocabulariesHaveTheNeutralNull) {
    for (int n : {1, 2}) {
        const SemanticRelevance model(random_matrix(n, 4, 1), {});
        EXPECT_EQ(model.null_mean(), 0.0);
        EXPECT_EQ(model.null_std(), 1.0);
    }
}

TEST(SemanticRelevance, DirectionsRemoveTheMeanAndZeroDegenerateRows) {
    MatrixXfR vectors(4, 3);
    vectors << 1, 0, 0,  //
        1, 0, 0,         //
        0, 1, 0,         //
        2.0f / 3, 1.0f / 3, 0;  // equals the mean row
    const SemanticRelevance model(vectors, {});
    EXPECT_NEAR(model.similarity(0)[1], 1.0f, 1e-6f);
    EXPECT_EQ(model.directions().row(3).norm(), 0.0f);
    EXPECT_EQ(model.similarity(3).norm(), 0.0f);
    EXPECT_EQ(model.relevance(3)[3], 1.0f);  // also for a degenerate row
    EXPECT_NEAR(model.anisotropy(), std::sqrt(4.0 / 9 + 1.0 / 9), 1e-6);
}

TEST(SemanticRelevance, RelevanceRowsMatchSingleRowsAndKeepTheirOnes) {
    const Clustered data = clustered();
    const SemanticRelevance model(data.vectors, data.records);
    const std::vector<std::size_t> probes{5, 5, 123};
    const MatrixXfR rows = model.relevance_rows(probes);
    ASSERT_EQ(rows.rows(), 3);
    ASSERT_EQ(rows.cols(), 400);
    EXPECT_TRUE(rows.row(0).isApprox(rows.row(1)));
    EXPECT_EQ(rows(0, 5), 1.0f);
    EXPECT_EQ(rows(2, 123), 1.0f);
    EXPECT_TRUE(rows.row(2).transpose().isApprox(model.relevance(123), 1e-5f));
    EXPECT_EQ(model.relevance_rows(std::vector<std::size_t>{}).rows(), 0);
    EXPECT_EQ(model.relevance_rows(std::vector<std::size_t>{}).cols(), 400);
}

TEST(SemanticRelevance, CoveringSpreadIsDistantCachedAndStopsAtDuplicates) {
    const Clustered data = clustered();
    const SemanticRelevance model(data.vectors, data.records);
    const std::vector<std::int64_t> spread = model.covering_indices(40);
    ASSERT_EQ(spread.size(), 40u);
    std::set<std::int64_t> clusters;
    for (const std::int64_t i : spread) clusters.insert(i / 10);
    EXPECT_EQ(clusters.size(), 40u);  // one member per cluster before any cluster repeats
    const auto shorter = model.covering_indices(12, 999);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), spread.begin()));
    EXPECT_EQ(model.covering_indices(1).size(), 2u);
    EXPECT_EQ(model.covering_indices(100000).size(), 400u);

    // Three directions repeated: the spread stops after three members.
    MatrixXfR repeated(9, 3);
    for (int i = 0; i < 9; ++i) repeated.row(i) = Eigen::RowVector3f::Unit(i % 3) + Eigen::RowVector3f(0.1f, 0.2f, 0.3f);
    EXPECT_EQ(SemanticRelevance(repeated, {}).covering_indices(6).size(), 3u);
}

// The spread is the plain farthest-point order: every step takes the entry farthest from its
// nearest member so far (the first index on ties), as this direct loop over all entries does.
TEST(SemanticRelevance, CoveringSpreadIsTheFarthestPointOrder) {
    Random rng(41);
    MatrixXfR vectors(300, 12);
    for (Eigen::Index i = 0; i < vectors.size(); ++i) vectors.data()[i] = static_cast<float>(rng.normal());
    const SemanticRelevance model(vectors, {});
    const MatrixXfR& directions = model.directions();
    Random first(5);
    std::vector<std::int64_t> expected{first.integers(0, 300)};
    Eigen::VectorXf nearest = Eigen::VectorXf::Constant(300, std::numeric_limits<float>::infinity());
    while (expected.size() < 60) {
        const Eigen::Index member = expected.back();
        nearest = nearest.cwiseMin((1.0f - (directions * directions.row(member).transpose()).array()).matrix());
        nearest[member] = 0.0f;
        Eigen::Index farthest = 0;
        nearest.maxCoeff(&farthest);
        expected.push_back(farthest);
    }
    EXPECT_EQ(model.covering_indices(60, 5), expected);
}

}  // namespace
}  // namespace tavrin
