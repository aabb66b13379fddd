#pragma once

#include "ml/estimator.hpp"

#include <memory>
#include <vector>

namespace tavrin::ml {

class StateReader;
class StepRegistry;

// Transformers applied in order, then a classifier. Each step is fitted on the output of the
// steps before it, on the training rows only.
class Pipeline final : public Classifier {
public:
    Pipeline(std::vector<std::unique_ptr<Transformer>> steps, std::unique_ptr<Classifier> classifier);

    void fit(const Matrix& x, const Labels& y) override;
    Matrix predict_proba(const Matrix& x) const override;
    bool has_decision_function() const override { return classifier_->has_decision_function(); }
    Vector decision_function(const Matrix& x) const override;

    // The input after every transformer step: what the classifier sees.
    Matrix transform(const Matrix& x) const;

    bool is_fitted() const override;
    std::unique_ptr<Classifier> clone_unfitted() const override;
    std::string type_name() const override { return "pipeline"; }
    void save(StateWriter& writer) const override;
    static std::unique_ptr<Pipeline> load(StateReader& reader, const StepRegistry& registry);

    std::size_t step_count() const { return steps_.size(); }
    const Transformer& step(std::size_t index) const { return *steps_.at(index); }
    const Classifier& classifier() const { return *classifier_; }

private:
    std::vector<std::unique_ptr<Transformer>> steps_;
    std::unique_ptr<Classifier> classifier_;
};

// Builds a pipeline from any number of transformers followed by the classifier.
template <typename... Steps>
std::unique_ptr<Pipeline> make_pipeline(std::unique_ptr<Classifier> classifier, std::unique_ptr<Steps>... steps) {
    std::vector<std::unique_ptr<Transformer>> list;
    (list.push_back(std::move(steps)), ...);
    return std::make_unique<Pipeline>(std::move(list), std::move(classifier));
}

}  // namespace tavrin::ml
