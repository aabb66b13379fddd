// Agreement with scikit-learn on fixed data (tests/ml/data/make_reference.py wrote the numbers).
#include "ml/ledoit_wolf.hpp"
#include "ml/linear_discriminant.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/median_imputer.hpp"
#include "ml/metrics.hpp"
#include "ml/mlp.hpp"
#include "ml/pipeline.hpp"
#include "ml/random_forest.hpp"
#include "ml/standard_scaler.hpp"
#include "ml_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tavrin::ml {
namespace {

using testing::labels_of;
using testing::matrix_of;
using testing::reference;
using testing::vector_of;

void expect_near_all(const Matrix& actual, const Matrix& expected, double tolerance, const char* what) {
    // The shapes are checked first because Eigen cannot subtract matrices of different sizes. A
    // fatal assertion leaves this helper only, so the calling test still runs its remaining
    // checks.
    ASSERT_EQ(actual.rows(), expected.rows()) << what;
    ASSERT_EQ(actual.cols(), expected.cols()) << what;
    // The bound applies to the single worst entry, not to an average, so one wrong value cannot
    // hide among many good ones.
    EXPECT_LE((actual - expected).cwiseAbs().maxCoeff(), tolerance) << what;
}

// The member initialisers run before the constructor body, so x_train and x_test are filled when
// the scaler needs them. The scaler learns from the training rows alone and the test rows are then
// mapped with those same means and scales.
struct LinearData {
    Matrix x_train = matrix_of(reference()["linear"]["x_train"]);
    Labels y_train = labels_of(reference()["linear"]["y_train"]);
    Matrix x_test = matrix_of(reference()["linear"]["x_test"]);
    Matrix z_train;
    Matrix z_test;
    LinearData() {
        StandardScaler scaler;
        z_train = scaler.fit_transform(x_train);
        z_test = scaler.transform(x_test);
    }
};

TEST(SklearnReference, MedianImputerKeepsEmptyColumnsAsZero) {
    const auto& fixture = reference()["imputer"];
    MedianImputer imputer;
    imputer.fit(matrix_of(fixture["x_fit"]));
    expect_near_all(imputer.statistics(), vector_of(fixture["statistics"]), 1e-12, "statistics");
    // The last column's statistic must be exactly zero here, without the tolerance allowed above.
    EXPECT_EQ(imputer.statistics().tail(1)[0], 0.0);
    expect_near_all(imputer.transform(matrix_of(fixture["x_test"])), matrix_of(fixture["transformed"]), 1e-12, "transform");
}

TEST(SklearnReference, StandardScalerUsesPopulationDeviation) {
    const LinearData data;
    StandardScaler scaler;
    scaler.fit(data.x_train);
    const auto& fixture = reference()["scaler"];
    expect_near_all(scaler.mean(), vector_of(fixture["mean"]), 1e-9, "mean");
    // Population deviation divides by n, not n - 1: for the values 1 and 3 it is 1, where the
    // sample form gives about 1.414. A tolerance of 1e-9 tells the two apart.
    expect_near_all(scaler.scale(), vector_of(fixture["scale"]), 1e-9, "scale");
    expect_near_all(data.z_test, matrix_of(fixture["transformed_test"]), 1e-9, "transform");
}

TEST(SklearnReference, LogisticRegressionMatchesCoefficientsAndProbabilities) {
    const LinearData data;
    struct Case {
        const char* key;
        ClassWeight weight;
        bool standardised;
    };
    // One case pairs class weighting with standardised columns, the other leaves both out, so the
    // solver is also tried on columns of unequal size.
    for (const Case& c : {Case{"logistic_balanced", ClassWeight::Balanced, true}, Case{"logistic_plain_raw", ClassWeight::None, false}}) {
        SCOPED_TRACE(c.key);
        const auto& fixture = reference()[c.key];
        LogisticRegression model({.c = fixture["c"].get<double>(), .max_iterations = 800, .class_weight = c.weight});
        model.fit(c.standardised ? data.z_train : data.x_train, data.y_train);
        // Coefficients are compared relative to their size: the raw problem has a column 40× wider.
        const Vector expected = vector_of(fixture["coefficients"]);
        // If the largest expected coefficient is 5, the allowed error is 5e-4; when all are below
        // 1 in size, the max keeps it at 1e-4 instead of letting it shrink towards zero.
        EXPECT_LE((model.coefficients() - expected).cwiseAbs().maxCoeff(), 1e-4 * std::max(1.0, expected.cwiseAbs().maxCoeff()));
        EXPECT_NEAR(model.intercept(), fixture["intercept"].get<double>(), 1e-4);
        // The test rows must be on the same scale as the rows used for fitting, hence the same
        // switch as in the fit call.
        const Matrix proba = model.predict_proba(c.standardised ? data.z_test : data.x_test);
        expect_near_all(proba.col(1), vector_of(fixture["proba_test"]), 1e-4, "probabilities");
    }
}

TEST(SklearnReference, LedoitWolfShrinkageAndCovariance) {
    const LinearData data;
    const auto shrunk = ledoit_wolf(data.z_train);
    // The shrinkage comes from a closed formula with no iterative solver, which is why the
    // tolerance can be far tighter than for the logistic fit.
    EXPECT_NEAR(shrunk.shrinkage, reference()["ledoit_wolf"]["shrinkage"].get<double>(), 1e-10);
    expect_near_all(shrunk.covariance, matrix_of(reference()["ledoit_wolf"]["covariance"]), 1e-10, "covariance");
}

TEST(SklearnReference, LinearDiscriminantMatchesOnScaledAndRawColumns) {
    const LinearData data;
    LinearDiscriminantAnalysis lda;
    lda.fit(data.z_train, data.y_train);
    const auto& fixture = reference()["lda"];
    expect_near_all(lda.coefficients(), vector_of(fixture["coefficients"]), 1e-6, "coefficients");
    EXPECT_NEAR(lda.intercept(), fixture["intercept"].get<double>(), 1e-6);
    expect_near_all(lda.predict_proba(data.z_test).col(1), vector_of(fixture["proba_test"]), 1e-4, "probabilities");

    // On raw columns the comparison is limited to probabilities; the coefficients were already
    // compared on the scaled data above.
    LinearDiscriminantAnalysis raw;
    raw.fit(data.x_train, data.y_train);
    expect_near_all(raw.predict_proba(data.x_test).col(1), vector_of(reference()["lda_raw"]["proba_test"]), 1e-4, "raw");
}

TEST(SklearnReference, ImputeScaleLogisticPipelineOnMissingValues) {
    const auto& fixture = reference()["imputer"];
    // The final classifier is passed first and the transformers follow in the order they run. The
    // imputer has to precede the scaler, so that means and deviations are computed on filled
    // columns.
    auto pipeline = make_pipeline(
        std::make_unique<LogisticRegression>(LogisticRegressionParams{.c = 0.1, .max_iterations = 800, .class_weight = ClassWeight::Balanced}),
        std::make_unique<MedianImputer>(), std::make_unique<StandardScaler>());
    // The labels are borrowed from the linear data set, so the imputer's fitting rows must match
    // its training rows in number and order.
    pipeline->fit(matrix_of(fixture["x_fit"]), labels_of(reference()["linear"]["y_train"]));
    const Matrix proba = pipeline->predict_proba(matrix_of(fixture["x_test"]));
    expect_near_all(proba.col(1), vector_of(reference()["pipeline"]["proba_test"]), 1e-4, "pipeline");
}

// Forest and network are not expected to match draw for draw: compare held-out quality.
TEST(SklearnReference, ForestAndNetworkReachScikitLearnQuality) {
    const auto& fixture = reference()["behaviour"];
    StandardScaler scaler;
    const Matrix x_train = scaler.fit_transform(matrix_of(fixture["x_train"]));
    const Matrix x_test = scaler.transform(matrix_of(fixture["x_test"]));
    const Labels y_train = labels_of(fixture["y_train"]);
    const Labels y_test = labels_of(fixture["y_test"]);

    // Holds a factory instead of a model, so that each seed starts from a fresh, unfitted
    // classifier. The name doubles as the key of the scikit-learn results in the fixture.
    struct Candidate {
        const char* name;
        std::function<std::unique_ptr<Classifier>(std::uint64_t)> make;
    };
    const std::vector<Candidate> candidates = {
        {"forest", [](std::uint64_t seed) { return std::make_unique<RandomForestClassifier>(RandomForestParams{.trees = 80, .max_depth = 5, .min_samples_leaf = 3, .class_weight = ClassWeight::Balanced, .seed = seed}); }},
        {"mlp", [](std::uint64_t seed) { return std::make_unique<MlpClassifier>(MlpParams{.hidden_units = 24, .alpha = 0.1, .max_iterations = 350, .seed = seed}); }},
    };
    // Both sides average over ten seeds: a single seed moves balanced accuracy by a few points.
    const auto seeds = fixture["seeds"].get<std::vector<std::uint64_t>>();
    for (const auto& candidate : candidates) {
        SCOPED_TRACE(candidate.name);
        double accuracy = 0.0, auc = 0.0;
        for (const auto seed : seeds) {
            auto model = candidate.make(seed);
            model->fit(x_train, y_train);
            // Dividing each term by the seed count makes the sums means once the loop ends; with
            // ten seeds a run at 0.80 adds 0.08.
            accuracy += balanced_accuracy(y_test, model->predict(x_test)) / static_cast<double>(seeds.size());
            auc += testing::roc_auc(y_test, model->predict_proba(x_test).col(1)) / static_cast<double>(seeds.size());
        }
        const auto& theirs = fixture["sklearn"][candidate.name];
        // The check is one-sided: doing better than the reference is fine, and a reference of 0.80
        // accepts anything from 0.77 up.
        EXPECT_GE(accuracy, theirs["balanced_accuracy"].get<double>() - 0.03);
        EXPECT_GE(auc, theirs["roc_auc"].get<double>() - 0.03);
        std::printf("%s: mean balanced accuracy %.4f (scikit-learn %.4f), mean ROC AUC %.4f (scikit-learn %.4f)\n",
                    candidate.name, accuracy, theirs["balanced_accuracy"].get<double>(), auc, theirs["roc_auc"].get<double>());
    }
}

}  // namespace
}  // namespace tavrin::ml
