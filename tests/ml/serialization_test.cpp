/*
 * Checks that estimators survive being turned into bytes and back, and that bad bytes are refused.
 * Fitted classifiers are serialised, reloaded through the step registry and compared exactly with
 * their originals, both in predictions and in a second serialisation. Other tests damage the
 * envelope, or pack a well-formed envelope around contradictory content, to separate the two
 * layers of checking. The last one takes a transformer through a real file with the writer and
 * reader used directly.
 */
#include "ml/linear_discriminant.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/median_imputer.hpp"
#include "ml/mlp.hpp"
#include "ml/pipeline.hpp"
#include "ml/random_forest.hpp"
#include "ml/registry.hpp"
#include "ml/standard_scaler.hpp"
#include "ml/state_io.hpp"
#include "ml_test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <tuple>

namespace tavrin::ml {
namespace {

using testing::gaussian_problem;

// The pipeline must stay last, because a caller reaches it with back() to refit it on data with
// gaps.
std::vector<std::unique_ptr<Classifier>> fitted_classifiers(const testing::Problem& data) {
    std::vector<std::unique_ptr<Classifier>> models;
    models.push_back(std::make_unique<LogisticRegression>(LogisticRegressionParams{.c = 0.1, .max_iterations = 800, .class_weight = ClassWeight::Balanced}));
    models.push_back(std::make_unique<LinearDiscriminantAnalysis>());
    models.push_back(std::make_unique<RandomForestClassifier>(RandomForestParams{.trees = 20, .max_depth = 5, .min_samples_leaf = 3, .class_weight = ClassWeight::Balanced, .seed = 4}));
    models.push_back(std::make_unique<MlpClassifier>(MlpParams{.hidden_units = 24, .alpha = 0.1, .max_iterations = 50, .seed = 4}));
    models.push_back(make_pipeline(std::make_unique<LogisticRegression>(LogisticRegressionParams{.c = 0.1}),
                                   std::make_unique<MedianImputer>(), std::make_unique<StandardScaler>()));
    for (auto& model : models) model->fit(data.x, data.y);
    return models;
}

TEST(Serialization, ReloadedClassifiersPredictBitForBit) {
    auto data = gaussian_problem(150, 10, 0.8, 11);
    data.x(4, 2) = std::nan("");  // only the pipeline sees missing values
    Matrix clean = data.x;
    clean(4, 2) = 0.0;
    // The models are first fitted on the copy whose gap is filled with 0. The refit below then
    // replaces the pipeline's state, so its imputer has learned from a column that really misses a
    // value.
    auto models = fitted_classifiers({clean, data.y});
    models.back()->fit(data.x, data.y);
    const auto registry = StepRegistry::standard();
    // A different seed gives rows the models were not fitted on.
    const auto probe = gaussian_problem(40, 10, 0.8, 12).x;
    for (const auto& model : models) {
        SCOPED_TRACE(model->type_name());
        const auto bytes = serialize_classifier(*model);
        const auto loaded = deserialize_classifier(bytes, registry);
        EXPECT_EQ(loaded->type_name(), model->type_name());
        // The comparison is exact, with no tolerance, so even a change in the last bit of one
        // probability fails the test.
        EXPECT_TRUE(loaded->predict_proba(probe) == model->predict_proba(probe));
        if (model->has_decision_function()) {
            EXPECT_TRUE(loaded->decision_function(probe) == model->decision_function(probe));
        }
        // Saving the reloaded model reproduces the same bytes: nothing was lost or re-derived.
        EXPECT_EQ(serialize_classifier(*loaded), bytes);
    }
}

TEST(Serialization, UnfittedEstimatorsRoundTripTheirSettings) {
    const auto registry = StepRegistry::standard();
    const RandomForestClassifier forest({.trees = 7, .max_depth = 2, .min_samples_leaf = 4, .seed = 99});
    const auto loaded = deserialize_classifier(serialize_classifier(forest), registry);
    EXPECT_FALSE(loaded->is_fitted());
    // The cast to a reference throws if the registry built another type, so the settings below are
    // read from a real forest.
    const auto& copy = dynamic_cast<const RandomForestClassifier&>(*loaded);
    EXPECT_EQ(copy.params().trees, 7);
    EXPECT_EQ(copy.params().seed, 99u);
}

std::string flip(std::string bytes, std::size_t offset) {
    // XOR with a nonzero mask changes the byte whatever its value, so the damage cannot be a
    // no-op. The string is taken by value and the caller's bytes stay intact; the offset must lie
    // inside it.
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
    return bytes;
}

TEST(Serialization, DamagedBytesAreRefusedWithAClearError) {
    const auto data = gaussian_problem(80, 5, 1.0, 13);
    LogisticRegression model({.c = 0.1});
    model.fit(data.x, data.y);
    const auto registry = StepRegistry::standard();
    const std::string bytes = serialize_classifier(model);

    // The envelope is an 8-byte tag, a 4-byte format version, the 8-byte body size, the body's
    // 4-byte checksum, then the deflated body.
    const std::string refused = "The saved model state is corrupted or truncated (";
    // The tag takes bytes 0 to 7, the version 8 to 11, the size 12 to 19 and the checksum 20 to
    // 23, with the body from 24. Hence a cut at 10 falls inside the version, offset 12 hits the
    // size and offset 21 the checksum. Damage to the body is expected to surface as failed
    // decompression, not as a checksum mismatch.
    const std::string not_a_state = refused + "not a model state file).";
    const std::string damaged_data = refused + "the compressed data is damaged).";
    const std::vector<std::tuple<std::string, std::string, std::string>> damaged = {
        {"empty", "", not_a_state},
        {"truncated header", bytes.substr(0, 10), not_a_state},
        {"foreign", std::string("PK\x03\x04") + bytes.substr(4), not_a_state},
        {"truncated body", bytes.substr(0, bytes.size() - 7), damaged_data},
        {"flipped size", flip(bytes, 12), damaged_data},
        {"flipped checksum", flip(bytes, 21), refused + "checksum mismatch)."},
        {"flipped body", flip(bytes, bytes.size() / 2), damaged_data},
        {"flipped last byte", flip(bytes, bytes.size() - 1), damaged_data},
    };
    for (const auto& [name, corrupt, message] : damaged) {
        SCOPED_TRACE(name);
        try {
            deserialize_classifier(corrupt, registry);
            // Recording a failure does not throw, so the handler below sees nothing but the error
            // raised by the call itself.
            ADD_FAILURE() << "damaged bytes were accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    EXPECT_THROW(deserialize_transformer(bytes, registry), Error);  // a classifier is not a transformer
}

TEST(Serialization, WellFormedButInconsistentStateIsRefused) {
    // A forest whose child link points backwards would loop forever at prediction time.
    StateWriter writer;
    writer.put_text("classifier", "random_forest");
    writer.put_int("trees", 1);
    writer.put_int("max_depth", 0);
    writer.put_int("min_samples_leaf", 1);
    writer.put_text("class_weight", "none");
    writer.put_int("seed", 0);
    writer.put_bool("fitted", true);
    writer.put_int("columns", 1);
    // Node 0 splits on column 0 and names itself as its left child, so a row sent left would come
    // back to it without end. Node 1 is a leaf, marked by -1 for its feature and children.
    const std::vector<std::int64_t> roots{0}, features{0, -1}, left{0, -1}, right{1, -1};
    const std::vector<double> thresholds{0.0, 0.0}, fractions{0.5, 0.5};
    writer.put_ints("roots", roots);
    writer.put_ints("features", features);
    writer.put_reals("thresholds", thresholds);
    writer.put_ints("left", left);
    writer.put_ints("right", right);
    writer.put_reals("positive_fraction", fractions);
    // Packing gives the state a correct size and checksum, so the refusal has to come from
    // checking the tree itself.
    EXPECT_THROW(deserialize_classifier(pack_state(writer), StepRegistry::standard()), Error);

    StateWriter nested;
    // Each round opens a pipeline with no steps, whose classifier would be the next round's
    // pipeline. This nests 100 deep, and nothing follows the innermost one to complete it.
    for (int i = 0; i < 100; ++i) {
        nested.put_text("classifier", "pipeline");
        nested.put_int("steps", 0);
    }
    EXPECT_THROW(deserialize_classifier(pack_state(nested), StepRegistry::standard()), Error);
}

TEST(Serialization, FilesAreWrittenAndReadWhole) {
    // The process id keeps test processes that run at the same time from sharing the file.
    const auto path = std::filesystem::temp_directory_path() / ("tavrin-ml-state-" + std::to_string(::getpid()));
    StandardScaler scaler;
    scaler.fit(gaussian_problem(20, 3, 1.0, 14).x);
    StateWriter writer;
    save_transformer(writer, scaler);
    write_state_file(path, writer);
    StateReader reader = read_state_file(path);
    const auto loaded = StepRegistry::standard().load_transformer(reader);
    // Shows that loading consumed the whole state; leftover fields would mean that writer and
    // loader disagree.
    reader.expect_end();
    EXPECT_TRUE(dynamic_cast<const StandardScaler&>(*loaded).scale() == scaler.scale());
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tavrin::ml
