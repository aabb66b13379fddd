/*
 * Chains transformers and a classifier so that they act as one classifier. Fitting passes the data
 * through the steps in order, fitting each before its output feeds the next, and trains the
 * classifier on the final result. Prediction sends new rows through the same steps without
 * refitting. Saving and loading walk the steps in that order too, with the classifier last.
 */
#include "ml/pipeline.hpp"

#include "ml/registry.hpp"
#include "ml/state_io.hpp"

namespace tavrin::ml {

Pipeline::Pipeline(std::vector<std::unique_ptr<Transformer>> steps, std::unique_ptr<Classifier> classifier)
    : steps_(std::move(steps)), classifier_(std::move(classifier)) {
    // Checked once here because the other methods dereference the classifier and the steps without
    // testing them.
    if (!classifier_) throw InvalidArgument("A pipeline needs a classifier.");
    for (const auto& step : steps_) {
        if (!step) throw InvalidArgument("A pipeline step cannot be empty.");
    }
}

void Pipeline::fit(const Matrix& x, const Labels& y) {
    if (y.size() != x.rows()) throw InvalidArgument("Training labels must have one entry per row.");
    Matrix current = x;
    for (auto& step : steps_) current = step->fit_transform(current);
    classifier_->fit(current, y);
}

Matrix Pipeline::transform(const Matrix& x) const {
    Matrix current = x;
    for (const auto& step : steps_) current = step->transform(current);
    return current;
}

Matrix Pipeline::predict_proba(const Matrix& x) const {
    // Tests the whole chain before any step runs, since transform itself makes no such check.
    if (!is_fitted()) throw NotFittedError(type_name());
    return classifier_->predict_proba(transform(x));
}

Vector Pipeline::decision_function(const Matrix& x) const {
    if (!is_fitted()) throw NotFittedError(type_name());
    return classifier_->decision_function(transform(x));
}

bool Pipeline::is_fitted() const {
    // One unfitted step makes the pipeline unfitted; with no steps, the classifier alone decides.
    for (const auto& step : steps_) {
        if (!step->is_fitted()) return false;
    }
    return classifier_->is_fitted();
}

std::unique_ptr<Classifier> Pipeline::clone_unfitted() const {
    std::vector<std::unique_ptr<Transformer>> steps;
    for (const auto& step : steps_) steps.push_back(step->clone_unfitted());
    return std::make_unique<Pipeline>(std::move(steps), classifier_->clone_unfitted());
}

void Pipeline::save(StateWriter& writer) const {
    writer.put_int("steps", static_cast<std::int64_t>(steps_.size()));
    for (const auto& step : steps_) save_transformer(writer, *step);
    save_classifier(writer, *classifier_);
}

std::unique_ptr<Pipeline> Pipeline::load(StateReader& reader, const StepRegistry& registry) {
    reader.enter_nested();
    // The count, limited to 64, tells how many transformers precede the classifier, so both must
    // be read in the order save wrote them.
    const auto count = reader.get_int("steps", 0, 64);
    std::vector<std::unique_ptr<Transformer>> steps;
    for (std::int64_t i = 0; i < count; ++i) steps.push_back(registry.load_transformer(reader));
    auto classifier = registry.load_classifier(reader);
    reader.leave_nested();
    return std::make_unique<Pipeline>(std::move(steps), std::move(classifier));
}

}  // namespace tavrin::ml
