/*
 * Provides the column names of the summary vector and looks up a trial's labels by channel name or
 * by field name. Both lookups return references into the trial, so the trial must outlive the
 * result.
 */
#include "training/training_trial.hpp"

#include "contracts/feature_layout.hpp"
#include "core/error.hpp"

namespace tavrin {

// Built on the first call and then shared by all callers. Names run statistic by statistic: with
// 10 features, feature 3 of "peak" would be at index 2 * 10 + 3 = 23, counting from zero.
std::shared_ptr<const std::vector<std::string>> summary_feature_names() {
    static const auto names = [] {
        auto list = std::make_shared<std::vector<std::string>>();
        for (const char* statistic : {"mean", "std", "peak", "slope"}) {
            for (const auto& feature : FEATURE_NAMES) list->push_back(std::string(statistic) + ":" + feature);
        }
        return std::shared_ptr<const std::vector<std::string>>(std::move(list));
    }();
    return names;
}

const std::optional<double>& channel_label(const TrainingTrial& trial, const std::string& channel) {
    if (channel == "recognition") return trial.label;
    if (channel == "semantic") return trial.semantic_label;
    if (channel == "letter") return trial.letter_label;
    throw InvalidArgument("Unknown response channel: " + channel);
}

const std::optional<double>& label_field(const TrainingTrial& trial, const std::string& field) {
    if (field == "label") return trial.label;
    if (field == "semantic_label") return trial.semantic_label;
    if (field == "letter_label") return trial.letter_label;
    throw InvalidArgument("Channel must be label, semantic_label or letter_label");
}

}  // namespace tavrin
