#pragma once

#include "ml/estimator.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tavrin::ml {

class StateReader;
class StateWriter;

// Writes the type name and then the state, so a registry can read it back.
void save_transformer(StateWriter& writer, const Transformer& transformer);
void save_classifier(StateWriter& writer, const Classifier& classifier);

// Maps serialised type names back to loaders. Libraries above this one add their own step types
// to a copy of `standard()`; nothing registers itself behind the caller's back.
class StepRegistry {
public:
    using TransformerLoader = std::function<std::unique_ptr<Transformer>(StateReader&)>;
    using ClassifierLoader = std::function<std::unique_ptr<Classifier>(StateReader&, const StepRegistry&)>;

    // The transformers and classifiers of this library, pipelines included.
    static StepRegistry standard();

    void add_transformer(const std::string& type_name, TransformerLoader loader);
    void add_classifier(const std::string& type_name, ClassifierLoader loader);

    std::unique_ptr<Transformer> load_transformer(StateReader& reader) const;
    std::unique_ptr<Classifier> load_classifier(StateReader& reader) const;

private:
    std::map<std::string, TransformerLoader, std::less<>> transformers_;
    std::map<std::string, ClassifierLoader, std::less<>> classifiers_;
};

// One estimator as a packed byte string or file; loading refuses damaged data and trailing fields.
std::string serialize_classifier(const Classifier& classifier);
std::unique_ptr<Classifier> deserialize_classifier(std::string_view bytes, const StepRegistry& registry);
std::string serialize_transformer(const Transformer& transformer);
std::unique_ptr<Transformer> deserialize_transformer(std::string_view bytes, const StepRegistry& registry);

}  // namespace tavrin::ml
