/*
 * Decides whether a newly trained model should replace the active one, and records the choice in
 * the registry. With no active model, one eligible channel is enough. Otherwise the active model
 * is run on the test trials and its balanced accuracy is compared, channel by channel, with the
 * held-out score in the new metrics. The decision itself writes nothing; write_active_model is a
 * separate step for the caller.
 */
#include "training/promotion.hpp"

#include "core/files.hpp"
#include "ml/metrics.hpp"
#include "models/response_artifact.hpp"

#include <algorithm>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Rebuilds the window form that the active model's predict takes. The onset is set to zero, and
// times stays at its default when the trial has none.
ResponseWindow window_of(const TrainingTrial& trial) {
    ResponseWindow window;
    window.onset_ns = 0;
    if (trial.times) window.times = *trial.times;
    window.series = trial.series;
    window.vector = trial.vector;
    window.quality = trial.quality;
    window.valid = true;
    return window;
}

// Any channel name other than "semantic" or "letter" gets the recognition score.
double channel_score(const ResponseEstimate& estimate, const std::string& channel) {
    if (channel == "semantic") return estimate.semantic_score;
    if (channel == "letter") return estimate.letter_score;
    return estimate.recognition_score;
}

}  // namespace

PromotionDecision decide_promotion(const fs::path& registry_dir, const Json& new_metrics,
                                   const std::map<std::string, ChannelRecord>& new_channels,
                                   const std::vector<const TrainingTrial*>& test_trials, const std::string& test_session) {
    const bool any_eligible = std::any_of(new_channels.begin(), new_channels.end(),
                                          [](const auto& entry) { return entry.second.eligible; });
    const auto active_id = read_active_model_id(registry_dir);
    if (!active_id) {
        if (any_eligible) return {true, "First eligible experimental participant model"};
        return {false, "No validated response channel"};
    }
    const auto active = load_response_model(registry_dir / *active_id);
    const auto seen = active->seen_sessions();
    // A model that has already seen the test session would be scored on familiar data, which would
    // make the comparison unfair to the new one.
    if (std::find(seen.begin(), seen.end(), test_session) != seen.end()) {
        return {false, "Promotion requires a fresh common evaluation session unseen by the active model"};
    }
    int comparisons = 0;
    bool all_hold = true;
    for (const auto& channel : RESPONSE_CHANNELS) {
        const auto record = new_channels.find(channel);
        // Channels that are absent or not eligible in the new model take no part in the
        // comparison.
        if (record == new_channels.end() || !record->second.eligible) continue;
        std::vector<int> truth;
        std::vector<int> predicted;
        for (const TrainingTrial* trial : test_trials) {
            const auto& label = channel_label(*trial, channel);
            // A trial counts only for the channels it is labelled for, so truth and predicted grow
            // together and stay aligned.
            if (!label) continue;
            truth.push_back(*label >= 0.5 ? 1 : 0);
            predicted.push_back(channel_score(active->predict(window_of(*trial), trial->probe_kind), channel) >= 0.5 ? 1 : 0);
        }
        const bool both_classes = std::count(truth.begin(), truth.end(), 1) > 0 && std::count(truth.begin(), truth.end(), 0) > 0;
        // Balanced accuracy needs both classes; a channel without them is passed over and does not
        // count as a comparison.
        if (!both_classes) continue;
        const double active_score = ml::balanced_accuracy(Eigen::Map<const ml::Labels>(truth.data(), truth.size()),
                                                          Eigen::Map<const ml::Labels>(predicted.data(), predicted.size()));
        const Json& held_out = new_metrics[channel]["held_out"];
        // A score that is not a number counts as 0, so it loses to any active score above 0.
        const double new_score = held_out["balanced_accuracy"].is_number() ? held_out["balanced_accuracy"].get<double>() : 0.0;
        ++comparisons;
        // A tie is enough: 0.62 against 0.62 holds, while 0.60 against 0.62 blocks the promotion
        // even if other channels improved.
        if (new_score < active_score) all_hold = false;
    }
    // At least one real comparison is required, because all_hold is still true when each channel
    // was passed over.
    if (comparisons > 0 && all_hold) return {true, "Compared on common unseen session; no channel deteriorated"};
    return {false, "Active model retained because candidate validation did not improve"};
}

// Replaces the record of the active model with the new id and the reason for choosing it; it does
// not check that the model exists.
void write_active_model(const fs::path& registry_dir, const std::string& model_id, const std::string& reason) {
    Json active = Json::object();
    active["model_id"] = model_id;
    active["reason"] = reason;
    write_file_atomic(registry_dir / ACTIVE_FILE, dump_indented(active));
}

}  // namespace tavrin
