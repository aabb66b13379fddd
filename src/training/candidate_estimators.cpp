/*
 * Builds the table of classifiers, each with its name and the kind of input it takes. Vector
 * entries get the shared preprocessing from on_vector, while the temporal ones derive features
 * inside their own pipelines. Every call creates new objects that the caller owns, and the seed
 * goes to the parts that take one.
 */
#include "training/candidate_estimators.hpp"

#include "ml/linear_discriminant.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/median_imputer.hpp"
#include "ml/mlp.hpp"
#include "ml/pipeline.hpp"
#include "ml/random_forest.hpp"
#include "ml/standard_scaler.hpp"
#include "models/multiscale_temporal_features.hpp"
#include "models/response_model.hpp"
#include "models/temporal_features.hpp"

namespace tavrin {

namespace {

// Shared by the four vector entries, so a change here affects all of them.
std::unique_ptr<ml::Classifier> on_vector(std::unique_ptr<ml::Classifier> classifier) {
    return ml::make_pipeline(std::move(classifier), std::make_unique<ml::MedianImputer>(),
                             std::make_unique<ml::StandardScaler>());
}

// The usual library stopping tolerance: a tighter one only polishes weights that change no
// prediction, and costs hundreds of iterations on shuffled labels.
constexpr double kLogisticTolerance = 1e-4;

std::unique_ptr<ml::LogisticRegression> balanced_logistic(double c, int max_iterations) {
    return std::make_unique<ml::LogisticRegression>(ml::LogisticRegressionParams{
        .c = c, .max_iterations = max_iterations, .class_weight = ml::ClassWeight::Balanced,
        .tolerance = kLogisticTolerance});
}

}  // namespace

std::unique_ptr<ml::Classifier> logistic_candidate(std::uint64_t) {
    // The solver draws no random numbers, so the seed changes nothing here.
    return on_vector(balanced_logistic(0.1, 800));
}

std::vector<CandidateEstimator> estimators(std::uint64_t seed) {
    std::vector<CandidateEstimator> table;
    // Goes through the public function, so the table's entry and a separately requested one have
    // the same settings.
    table.push_back({"logistic", VECTOR_INPUT, logistic_candidate(seed)});
    table.push_back({"lda", VECTOR_INPUT, on_vector(std::make_unique<ml::LinearDiscriminantAnalysis>())});
    // A tree of depth 5 has at most 32 leaves, and each leaf must hold at least 3 samples, which
    // limits how closely a tree can follow its training data.
    table.push_back({"forest", VECTOR_INPUT,
                     on_vector(std::make_unique<ml::RandomForestClassifier>(ml::RandomForestParams{
                         .trees = 80, .max_depth = 5, .min_samples_leaf = 3,
                         .class_weight = ml::ClassWeight::Balanced, .seed = seed}))});
    // Neither this entry nor lda sets a class weight here, unlike the other four.
    table.push_back({"mlp", VECTOR_INPUT,
                     on_vector(std::make_unique<ml::MlpClassifier>(
                         ml::MlpParams{.hidden_units = 24, .alpha = 0.1, .max_iterations = 350, .seed = seed}))});
    // The scaler is listed after the feature step, so it scales the derived features rather than
    // the raw samples. The seed goes to the feature step, since the logistic solver draws no
    // random numbers.
    table.push_back({"temporal", TEMPORAL_INPUT,
                     ml::make_pipeline(balanced_logistic(0.1, 600), std::make_unique<ml::MedianImputer>(),
                                       std::make_unique<TemporalFeatures>(TEMPORAL_STEPS, 32, seed),
                                       std::make_unique<ml::StandardScaler>())});
    table.push_back({"multiscale_temporal", TEMPORAL_INPUT,
                     ml::make_pipeline(balanced_logistic(0.05, 600), std::make_unique<ml::MedianImputer>(),
                                       std::make_unique<MultiScaleTemporalFeatures>(TEMPORAL_STEPS, 96, seed),
                                       std::make_unique<ml::StandardScaler>())});
    return table;
}

}  // namespace tavrin
