/*
 * Checks the rules the binary classifiers share, then the properties of single estimators and
 * preprocessing steps. A table of factories builds fresh models from a seed, so the same checks on
 * fitting, probabilities, repeatability and refused input run over five configurations. The later
 * tests use small inputs whose right answer can be worked out by hand, such as a median, an
 * intercept or a node count. The last one follows a scaler inside a pipeline to show that
 * prediction leaves its training statistics alone.
 */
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

#include <cmath>
#include <functional>

namespace tavrin::ml {
namespace {

using testing::gaussian_problem;

struct ClassifierCase {
    const char* name;
    std::function<std::unique_ptr<Classifier>(std::uint64_t seed)> make;
    // True where the factory passes its seed on to the model; it decides whether a changed seed is
    // expected to change the output.
    bool seeded;
};

// Each call of a factory returns a new unfitted model, so a test can hold several independent
// instances of one configuration. The logistic and LDA factories ignore the seed they are given.
std::vector<ClassifierCase> classifier_cases() {
    return {
        {"logistic", [](std::uint64_t) { return std::make_unique<LogisticRegression>(LogisticRegressionParams{.c = 0.1, .max_iterations = 800, .class_weight = ClassWeight::Balanced}); }, false},
        {"lda", [](std::uint64_t) { return std::make_unique<LinearDiscriminantAnalysis>(); }, false},
        {"forest", [](std::uint64_t seed) { return std::make_unique<RandomForestClassifier>(RandomForestParams{.trees = 80, .max_depth = 5, .min_samples_leaf = 3, .class_weight = ClassWeight::Balanced, .seed = seed}); }, true},
        {"mlp_adam", [](std::uint64_t seed) { return std::make_unique<MlpClassifier>(MlpParams{.hidden_units = 24, .alpha = 0.1, .max_iterations = 350, .seed = seed}); }, true},
        {"mlp_lbfgs", [](std::uint64_t seed) { return std::make_unique<MlpClassifier>(MlpParams{.hidden_units = 24, .alpha = 0.1, .max_iterations = 350, .solver = MlpSolver::Lbfgs, .seed = seed}); }, true},
    };
}

TEST(Classifiers, SeparableDataProbabilitiesAndDeterminism) {
    const auto train = gaussian_problem(240, 12, 1.2, 1);
    const auto test = gaussian_problem(150, 12, 1.2, 2);
    for (const auto& c : classifier_cases()) {
        SCOPED_TRACE(c.name);
        auto model = c.make(42);
        model->fit(train.x, train.y);
        const Matrix proba = model->predict_proba(test.x);
        ASSERT_EQ(proba.cols(), 2);
        // Rounding may move a row's sum slightly off 1, hence the tolerance, while the bounds 0
        // and 1 below are exact and may be reached.
        EXPECT_LE((proba.rowwise().sum().array() - 1.0).abs().maxCoeff(), 1e-12);
        EXPECT_GE(proba.minCoeff(), 0.0);
        EXPECT_LE(proba.maxCoeff(), 1.0);
        EXPECT_GE(balanced_accuracy(test.y, model->predict(test.x)), 0.9);
        // The threshold is strict: a probability of exactly 0.5 for class 1 is labelled 0.
        EXPECT_EQ(model->predict(test.x), (proba.col(1).array() > 0.5).cast<int>().matrix());

        auto again = c.make(42);
        again->fit(train.x, train.y);
        EXPECT_TRUE(again->predict_proba(test.x) == proba) << "same seed, same data must give identical output";
        // The clone has to carry the settings and the seed but none of the learned state. It
        // starts unfitted, and fitting it on the same rows gives bitwise the same probabilities.
        auto refit = model->clone_unfitted();
        EXPECT_FALSE(refit->is_fitted());
        refit->fit(train.x, train.y);
        EXPECT_TRUE(refit->predict_proba(test.x) == proba);
        if (c.seeded) {
            auto other = c.make(43);
            other->fit(train.x, train.y);
            EXPECT_FALSE(other->predict_proba(test.x) == proba) << "a different seed should change the model";
        }
    }
}

TEST(Classifiers, RefuseBadInputAndUseBeforeFit) {
    const auto train = gaussian_problem(60, 4, 1.0, 3);
    for (const auto& c : classifier_cases()) {
        SCOPED_TRACE(c.name);
        auto model = c.make(1);
        // This has to come before the first successful fit. The same instance then goes through
        // the refused fits below and must still accept good data afterwards.
        EXPECT_THROW(model->predict_proba(train.x), NotFittedError);
        EXPECT_THROW(model->fit(train.x, Labels::Zero(60)), InvalidArgument);       // one class
        EXPECT_THROW(model->fit(train.x, Labels::Constant(60, 2)), InvalidArgument); // not 0/1
        EXPECT_THROW(model->fit(train.x, train.y.head(59)), InvalidArgument);
        Matrix with_nan = train.x;
        with_nan(3, 2) = std::nan("");
        EXPECT_THROW(model->fit(with_nan, train.y), InvalidArgument);
        model->fit(train.x, train.y);
        // The model is fitted by now, so what is refused is the width: it learned 4 columns and is
        // given 5.
        EXPECT_THROW(model->predict_proba(Matrix::Zero(2, 5)), InvalidArgument);
    }
}

TEST(LogisticRegression, InterceptIsNotPenalisedAndBalancedWeightsEqualiseClasses) {
    // Under a crushing penalty the weights vanish and only the intercept is free: it settles at
    // the weighted log-odds of the classes, 0 with balanced weights and log(n1/n0) without.
    const auto data = gaussian_problem(90, 3, 1.0, 5);  // 30 positives, 60 negatives
    // The penalty grows as c shrinks, so 1e-9 leaves the data almost no pull on the weights.
    LogisticRegression plain({.c = 1e-9, .max_iterations = 800});
    plain.fit(data.x, data.y);
    EXPECT_LT(plain.coefficients().cwiseAbs().maxCoeff(), 1e-6);
    // With the weights gone, every row gets the same probability, 30/90, whose log-odds are
    // log(0.5), about -0.693.
    EXPECT_NEAR(plain.intercept(), std::log(30.0 / 60.0), 1e-6);
    LogisticRegression balanced({.c = 1e-9, .max_iterations = 800, .class_weight = ClassWeight::Balanced});
    balanced.fit(data.x, data.y);
    // Balancing gives both classes the same total weight, for example 1.5 for each of 30 positives
    // and 0.75 for each of 60 negatives. That is 45 a side, and log(45/45) is 0.
    EXPECT_NEAR(balanced.intercept(), 0.0, 1e-6);
}

TEST(LogisticRegression, IterationCapIsHonoured) {
    const auto data = gaussian_problem(200, 20, 0.5, 6);
    LogisticRegression capped({.c = 10.0, .max_iterations = 3});
    capped.fit(data.x, data.y);
    EXPECT_LE(capped.iterations(), 3);
    // A zero c is refused on construction, before any data is seen.
    EXPECT_THROW(LogisticRegression({.c = 0.0}), InvalidArgument);
}

TEST(LinearDiscriminant, SurvivesConstantAndDuplicateColumns) {
    auto data = gaussian_problem(80, 5, 1.5, 7);
    Matrix x(80, 7);
    // The blocks fill 5 + 1 + 1 = 7 columns. Either added column makes the covariance singular, so
    // a plain inverse would have no finite answer.
    x << data.x, Vector::Zero(80), data.x.col(0);  // a constant column and a duplicated one
    LinearDiscriminantAnalysis lda;
    lda.fit(x, data.y);
    EXPECT_TRUE(lda.coefficients().allFinite());
    EXPECT_GE(balanced_accuracy(data.y, lda.predict(x)), 0.85);
}

TEST(RandomForest, RespectsDepthAndLeafSize) {
    const auto data = gaussian_problem(300, 9, 0.8, 8);
    RandomForestClassifier stump({.trees = 10, .max_depth = 1, .seed = 1});
    stump.fit(data.x, data.y);
    // One split makes a root and two leaves, 3 nodes a tree, and 10 trees give 30. A root that
    // found no split would lower the count.
    EXPECT_EQ(stump.node_count(), 30u);  // every root splits once on this data
    RandomForestClassifier big_leaves({.trees = 5, .min_samples_leaf = 200, .seed = 1});
    big_leaves.fit(data.x, data.y);
    // Two leaves of 200 would need 400 rows and there are 300, so each of the 5 trees stays a
    // single root node.
    EXPECT_EQ(big_leaves.node_count(), 5u);  // a bootstrap holds ~190 distinct rows: no split can leave 200 per side
}

TEST(Mlp, AdamStopsWithinTheEpochCap) {
    const auto data = gaussian_problem(120, 6, 1.0, 9);
    MlpClassifier mlp({.hidden_units = 8, .max_iterations = 5, .seed = 3});
    mlp.fit(data.x, data.y);
    // Equality asks for more than respect of the cap: training that stopped early, before the
    // fifth epoch, would fail here too.
    EXPECT_EQ(mlp.iterations(), 5);
    EXPECT_TRUE(std::isfinite(mlp.final_loss()));
}

TEST(MedianImputer, InfinitiesCountAsMissing) {
    Matrix x(4, 2);
    // Values are filled row by row, so column 0 holds 1, 2, 3, 100 and column 1 holds inf, 5,
    // -inf, 7.
    x << 1, INFINITY, 2, 5, 3, -INFINITY, 100, 7;
    MedianImputer imputer;
    imputer.fit(x);
    // With an even count the two middle values are averaged: (2 + 3) / 2. The outlying 100 has no
    // pull, where a mean would give 26.5.
    EXPECT_DOUBLE_EQ(imputer.statistics()[0], 2.5);
    EXPECT_DOUBLE_EQ(imputer.statistics()[1], 6.0);
    Matrix probe(1, 2);
    probe << NAN, -INFINITY;
    const Matrix filled = imputer.transform(probe);
    EXPECT_DOUBLE_EQ(filled(0, 0), 2.5);
    EXPECT_DOUBLE_EQ(filled(0, 1), 6.0);
    EXPECT_THROW(imputer.transform(Matrix::Zero(1, 3)), InvalidArgument);
}

TEST(StandardScaler, ConstantColumnMapsToZero) {
    Matrix x(3, 2);
    x << 1e6, 1, 1e6, 2, 1e6, 3;
    StandardScaler scaler;
    const Matrix z = scaler.fit_transform(x);
    // A constant column has no spread, so its scale is set to 1; dividing by zero would turn the
    // centred zeros into NaN.
    EXPECT_EQ(scaler.scale()[0], 1.0);
    EXPECT_TRUE(z.col(0).isZero());
    // The spread divides by n, not n - 1: for 1, 2, 3 the variance is 2/3 and the scaled squares
    // sum to 3. Dividing by n - 1 would give 2/3 here instead of 1.
    EXPECT_NEAR(z.col(1).squaredNorm() / 3.0, 1.0, 1e-12);
}

TEST(Pipeline, FitsStepsOnTrainingRowsOnly) {
    auto data = gaussian_problem(100, 3, 2.0, 10);
    auto pipeline = make_pipeline(std::make_unique<LinearDiscriminantAnalysis>(), std::make_unique<StandardScaler>());
    pipeline->fit(data.x, data.y);
    // The reference points at the pipeline's own scaler, so later reads show any change made to
    // it. The cast throws if step 0 is of another type.
    const auto& scaler = dynamic_cast<const StandardScaler&>(pipeline->step(0));
    EXPECT_TRUE(scaler.mean().isApprox(data.x.colwise().mean().transpose()));
    // Transforming other rows must not refit the scaler.
    pipeline->predict_proba(Matrix::Constant(5, 3, 100.0));
    // Had prediction refitted the scaler, the mean would now be 100 in each column.
    EXPECT_TRUE(scaler.mean().isApprox(data.x.colwise().mean().transpose()));
    EXPECT_TRUE(pipeline->has_decision_function());
    EXPECT_FALSE(pipeline->clone_unfitted()->is_fitted());
}

}  // namespace
}  // namespace tavrin::ml
