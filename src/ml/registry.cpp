/*
 * Turns estimators into packed bytes and rebuilds them without the caller knowing the concrete
 * type. Saving writes a type-name field followed by the object's own fields; loading reads that
 * name, looks up the loader stored under it and hands it the same reader, now placed at the first
 * state field. The serialize functions add the packing step around this, and the deserialize
 * functions reverse it and check that nothing is left over.
 */
#include "ml/registry.hpp"

#include "ml/linear_discriminant.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/median_imputer.hpp"
#include "ml/mlp.hpp"
#include "ml/pipeline.hpp"
#include "ml/random_forest.hpp"
#include "ml/standard_scaler.hpp"
#include "ml/state_io.hpp"

namespace tavrin::ml {

void save_transformer(StateWriter& writer, const Transformer& transformer) {
    writer.put_text("transformer", transformer.type_name());
    transformer.save(writer);
}

void save_classifier(StateWriter& writer, const Classifier& classifier) {
    writer.put_text("classifier", classifier.type_name());
    classifier.save(writer);
}

// The keys must equal what each class returns from type_name(), because that string is what the
// save functions write and the load functions look up.
StepRegistry StepRegistry::standard() {
    StepRegistry registry;
    registry.add_transformer("median_imputer", [](StateReader& reader) { return MedianImputer::load(reader); });
    registry.add_transformer("standard_scaler", [](StateReader& reader) { return StandardScaler::load(reader); });
    registry.add_classifier("logistic_regression", [](StateReader& reader, const StepRegistry&) { return LogisticRegression::load(reader); });
    registry.add_classifier("linear_discriminant_analysis",
                            [](StateReader& reader, const StepRegistry&) { return LinearDiscriminantAnalysis::load(reader); });
    registry.add_classifier("random_forest", [](StateReader& reader, const StepRegistry&) { return RandomForestClassifier::load(reader); });
    registry.add_classifier("mlp", [](StateReader& reader, const StepRegistry&) { return MlpClassifier::load(reader); });
    // The pipeline loader is the one here that uses the registry argument, so that it can load
    // through the registry in use.
    registry.add_classifier("pipeline", [](StateReader& reader, const StepRegistry& self) { return Pipeline::load(reader, self); });
    return registry;
}

// Adding a name that is already present replaces its loader.
void StepRegistry::add_transformer(const std::string& type_name, TransformerLoader loader) {
    transformers_[type_name] = std::move(loader);
}

void StepRegistry::add_classifier(const std::string& type_name, ClassifierLoader loader) {
    classifiers_[type_name] = std::move(loader);
}

std::unique_ptr<Transformer> StepRegistry::load_transformer(StateReader& reader) const {
    const std::string name = reader.get_text("transformer");
    const auto found = transformers_.find(name);
    // This call never returns, so the iterator is valid on the next line.
    if (found == transformers_.end()) fail_corrupted_state("unknown transformer type '" + name + "'");
    return found->second(reader);
}

std::unique_ptr<Classifier> StepRegistry::load_classifier(StateReader& reader) const {
    const std::string name = reader.get_text("classifier");
    const auto found = classifiers_.find(name);
    if (found == classifiers_.end()) fail_corrupted_state("unknown classifier type '" + name + "'");
    // Passing this registry, not a fresh standard one, lets nested loads find types the caller
    // added.
    return found->second(reader, *this);
}

std::string serialize_classifier(const Classifier& classifier) {
    StateWriter writer;
    save_classifier(writer, classifier);
    return pack_state(writer);
}

std::unique_ptr<Classifier> deserialize_classifier(std::string_view bytes, const StepRegistry& registry) {
    StateReader reader = unpack_state(bytes);
    auto classifier = registry.load_classifier(reader);
    // A loader stops after its own last field, so leftover bytes show up only here.
    reader.expect_end();
    return classifier;
}

std::string serialize_transformer(const Transformer& transformer) {
    StateWriter writer;
    save_transformer(writer, transformer);
    return pack_state(writer);
}

std::unique_ptr<Transformer> deserialize_transformer(std::string_view bytes, const StepRegistry& registry) {
    StateReader reader = unpack_state(bytes);
    auto transformer = registry.load_transformer(reader);
    reader.expect_end();
    return transformer;
}

}  // namespace tavrin::ml
