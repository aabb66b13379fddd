#pragma once

#include "contracts/matrix.hpp"
#include "core/json.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// One stored response window prepared for training. Nothing here names a target word.
struct TrainingTrial {
    std::string session_id;
    std::string trial_id;                 // the window's trial index as decimal text
    std::vector<float> vector;            // summary vector, one value per named feature statistic
    MatrixXfR series;                     // time × feature samples; missing values are NaN
    std::optional<double> label;          // recognition: 1 when the probe was the target
    std::optional<double> semantic_label;
    std::optional<double> letter_label;
    double quality = 1.0;
    std::string probe_kind = "recognition";
    std::string participant_id;
    // Names of the vector's columns; shared because every trial of a store carries the same list.
    std::shared_ptr<const std::vector<std::string>> feature_names;
    Json metadata = Json::object();       // feature_version, embedding_version, protocol_version, created
    std::optional<std::vector<double>> times;  // seconds relative to the probe onset
};

// "mean:{feature}" for every facial feature in order, then "std:", "peak:" and "slope:".
std::shared_ptr<const std::vector<std::string>> summary_feature_names();

// The label a channel ("recognition", "semantic" or "letter") is trained on.
const std::optional<double>& channel_label(const TrainingTrial& trial, const std::string& channel);
// "label", "semantic_label" or "letter_label" → the trial's value; other names are refused.
const std::optional<double>& label_field(const TrainingTrial& trial, const std::string& field);

}  // namespace tavrin
