#pragma once

#include "inference/inference_engine.hpp"
#include "inference/verified_confirmation.hpp"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// The verified search's defaults over those of the plain engine. `channel_profiles` of the base
// settings is not read: the plain engine is built with its own defaults first.
struct VerifiedEngineSettings : EngineSettings {
    VerifiedEngineSettings() {
        max_probes = 240;
        finalist_count = 4;
        finalist_repetitions = 4;
        confidence_threshold = 0.95;
    }
    // From the participant's trained model. When absent every channel is enabled at 0.75 / 0.75;
    // a channel missing from a given map is disabled.
    std::optional<std::map<std::string, ChannelProfile>> planning_profiles;
};

// Guided search for a participant with a trained response model: adaptive discovery over the
// validated channels, then frozen finalists and matched controls confirmed on fresh, shuffled
// rounds. It commits a word only when discovery and confirmation agree; otherwise it abstains.
class VerifiedInferenceEngine : public InferenceEngine {
public:
    static constexpr const char* kEvidenceModel = "multiview-frozen-confirmation-2";
    static constexpr int kControlInterval = 10;

    explicit VerifiedInferenceEngine(std::shared_ptr<const Vocabulary> vocabulary, VerifiedEngineSettings settings = {});

    Probe select_next_probe() override;
    void present(const Probe& probe) override;
    std::vector<RankedWord> observe(const Probe& probe, const ResponseEstimate& estimate) override;
    bool should_stop() override;
    Json commit() override;
    Eigen::VectorXd selection_utility(const std::vector<Probe>& pool) override;

    Json diagnostics() const;
    const std::string& phase() const { return phase_; }
    const std::vector<Json>& audit() const { return audit_; }
    int finalist_slots() const { return finalist_slots_; }
    int control_slots() const { return control_slots_; }
    int rounds_required() const { return design_.rounds_required; }
    // Trials the confirmation rounds need.
    int verification_budget() const { return (finalist_slots_ + control_slots_) * design_.rounds_required; }
    const std::optional<Json>& frozen_design() const { return frozen_design_; }

protected:
    VerifiedInferenceEngine(const VerifiedInferenceEngine& other) = default;
    VerifiedInferenceEngine& operator=(VerifiedInferenceEngine&& other) = default;
    std::unique_ptr<InferenceEngine> copy_for_preparation() const override;
    void adopt_prepared(InferenceEngine&& prepared) override;

private:
    struct Choice {
        Probe probe;
        std::string purpose;
        const char* rationale;
    };

    Choice choose();
    std::optional<Probe> repeat_candidate() const;
    Probe discovery_probe();
    void begin_verification();
    void queue_round();
    void record_verification_row(const Probe& probe, double score, double quality);
    double channel_score(const std::string& channel, const ResponseEstimate& estimate) const;
    std::optional<std::string> exclusion(const Probe& probe, const std::string& channel, double score,
                                         const ResponseEstimate& estimate) const;
    void apply_evidence(const Probe& probe, const std::string& channel, double score, double quality,
                        const ResponseEstimate& estimate, double& weight);
    std::string last_probe_value() const;

    std::vector<std::string> profiled_channels_;
    std::string phase_ = "discovery";
    int finalist_slots_ = 2;
    int control_slots_ = 0;
    ConfirmationDesign design_;
    std::map<std::string, Eigen::ArrayXd> channel_log_evidence_;
    std::map<std::string, int> channel_counts_;
    Eigen::ArrayXd search_log_likelihood_;
    std::vector<Json> audit_;
    std::optional<Probe> pending_;
    std::deque<Probe> verification_queue_;
    int verification_round_ = 0;
    std::vector<ConfirmationRow> verification_rows_;
    std::optional<Json> frozen_design_;
    std::optional<Json> verification_result_;
    std::vector<bool> repeat_disagreements_;
    std::map<std::string, double> recent_scores_;
    int valid_count_ = 0;
    double quality_sum_ = 0.0;
    double evidence_weight_ = 0.0;
};

}  // namespace tavrin
