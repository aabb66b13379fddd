#pragma once

#include "inference/field/confidence_posterior.hpp"
#include "inference/field/field_confirmation.hpp"
#include "inference/field/field_decoder.hpp"
#include "inference/search_engine.hpp"
#include "inference/selection_ahead.hpp"
#include "signals/trial_response_encoder.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrin {

class FieldPlanner;

struct FieldEngineSettings {
    std::uint64_t seed = 42;
    int max_probes = 160;
    std::string prior = "uniform";  // "frequency" weights by sqrt(frequency); anything else is uniform
    int finalist_count = 4;
    int finalist_repetitions = 3;
    int components = 6;
    FieldPreparation preparation = FieldPreparation::variance;
    double separation_threshold = 5.0;  // kept for reports; no decision reads it
    double alpha = 0.05;                // family-wise level of the confirmation test
    double confirmation_margin = 1.0;   // kept for reports; no decision reads it
    std::optional<int> stability_window;
    int max_rounds = 12;
    double target_confidence = 0.9;
    bool confirmation = true;
    int min_trials = 6;
    int permutations = 256;
    std::shared_ptr<RelationIndex> relations;       // the vocabulary's shared index when absent
    std::optional<TrialResponseEncoder> encoder;    // one without an idle baseline when absent
};

// The default, calibration-free search: bisecting discovery read by the field decoder, a
// permutation-gated confidence target, then frozen finalists and matched controls confirmed on
// fresh randomised rounds. Failing a gate gives no prediction rather than the current leader.
class FieldInferenceEngine : public SearchEngine {
public:
    static constexpr const char* kStrategyName = "semantic-field";

    explicit FieldInferenceEngine(std::shared_ptr<const Vocabulary> vocabulary, FieldEngineSettings settings = {});
    ~FieldInferenceEngine() override;
    FieldInferenceEngine& operator=(const FieldInferenceEngine&) = delete;

    // SearchEngine
    Probe select_next_probe() override;
    // Takes the probe as the outstanding one; in confirmation it counts as the queued probe it equals.
    void present(const Probe& probe) override;
    // The next selection is made on a copy, which this engine then becomes.
    void prepare_next() override;
    std::unique_ptr<SearchEngine> copy() const override;
    bool accepts_windows() const override { return true; }
    static constexpr bool requires_calibration() { return false; }
    std::vector<RankedWord> observe(const Probe& probe, const ResponseEstimate& estimate) override;
    // Returns the ranking as stored ({"word", "score"} records).
    Json observe_window(const Probe& probe, const ResponseWindow& window) override;
    double entropy() const override { return decoder_.entropy(); }
    std::vector<RankedWord> ranking(int k = 5) const override;
    std::string stage() const override { return stage_; }
    bool should_stop() override;
    Json commit() override;
    const Eigen::VectorXd& posterior() const override { return decoder_.posterior(); }
    double effective_candidates() const override { return decoder_.effective_candidates(); }
    double initial_entropy() const override { return initial_entropy_; }
    const std::vector<Json>& history() const override { return history_; }

    // Probability that the leader is the target, from a quick 64-permutation null first and the
    // full null only when that comes near the target; an explicit count skips the quick step.
    double evaluate_confidence(std::optional<int> permutations = std::nullopt);
    // The confidence computed after the latest accepted discovery trial; none before the first.
    std::optional<double> latest_confidence() const;
    int confirmation_budget() const { return (finalist_count_ + 2) * min_rounds_; }
    int looks() const { return std::max(1, max_rounds_ - min_rounds_ + 1); }
    double confirmation_alpha() const { return settings_.alpha / looks(); }
    const std::vector<Json>& audit() const { return audit_; }

    const std::string& phase() const { return phase_; }
    int finalist_count() const { return finalist_count_; }
    int min_rounds() const { return min_rounds_; }
    int max_rounds() const { return max_rounds_; }
    double target_confidence() const { return target_confidence_; }
    bool decided() const { return decided_; }
    const std::optional<Json>& frozen_design() const { return frozen_design_; }
    const std::vector<FieldConfirmationRow>& confirmation_rows() const { return rows_; }
    int confirmation_round() const { return round_; }
    const std::optional<Json>& confirmation_result() const { return confirmation_result_; }
    double last_selection_ms() const { return last_selection_ms_; }
    const SemanticFieldDecoder& decoder() const { return decoder_; }
    const ConfidencePosterior& confidence_posterior() const { return confidence_; }
    const FieldEngineSettings& settings() const { return settings_; }

private:
    // A copy owns a planner of its own, serving the copy's decoder and generator.
    struct OwnPlanner {
        std::unique_ptr<FieldPlanner> object;
        explicit OwnPlanner(std::unique_ptr<FieldPlanner> planner);
        OwnPlanner(const OwnPlanner& other);
        OwnPlanner(OwnPlanner&&) noexcept;
        OwnPlanner& operator=(OwnPlanner&&) noexcept;
        ~OwnPlanner();
        FieldPlanner* operator->() const { return object.get(); }
    };

    FieldInferenceEngine(const FieldInferenceEngine& other);
    FieldInferenceEngine& operator=(FieldInferenceEngine&& other);
    FieldInferenceEngine(FieldInferenceEngine&&) = delete;
    // The probe selected ahead by prepare_next, when nothing has changed since; this engine is
    // then in the state that selection left.
    std::optional<Probe> take_prepared();
    void discard_preparation() { preparation_.discard(); }

    // The offers that never change (categories, letters, lengths) followed by the current
    // leaders' semantic and recognition probes.
    std::vector<Probe> offered_probes() const;
    // In discovery with confirmation on, the remaining budget pays only for confirmation.
    bool freeze_due() const;
    void begin_confirmation();
    void queue_round();
    FieldConfirmationRules confirmation_rules() const;
    Json score_confirmation() const;
    // Checks the pending probe, feeds the decoder unless `reason` is already set, and runs the
    // phase bookkeeping of one trial.
    std::vector<RankedWord> record_trial(const Probe& probe, const Eigen::VectorXd& response, double quality,
                                         const std::optional<Eigen::VectorXd>& nuisance, std::optional<std::string> reason);
    void finish_round();
    // A confirmation response prepared as at the freeze and read along the frozen direction.
    double frozen_projection(const Eigen::VectorXd& response, const std::optional<Eigen::VectorXd>& nuisance, double quality) const;
    void update_confidence(const PermutationNull& null);
    Json leader_stability_record();

    std::shared_ptr<const Vocabulary> vocabulary_;
    FieldEngineSettings settings_;
    int finalist_count_ = 4;
    int min_rounds_ = 3;
    int max_rounds_ = 12;
    double target_confidence_ = 0.9;
    int min_trials_ = 6;
    int permutations_ = 256;
    Random rng_;
    SemanticFieldDecoder decoder_;
    OwnPlanner planner_;
    ConfidencePosterior confidence_;
    TrialResponseEncoder encoder_;
    std::vector<Probe> fixed_offers_;

    std::string stage_ = "INITIALIZATION";
    std::string phase_ = "discovery";
    double initial_entropy_ = 0.0;
    std::vector<Json> history_;
    std::vector<Json> audit_;
    double last_eig_ = 0.0;
    std::set<std::string> used_keys_;
    std::optional<Probe> pending_;
    std::optional<Json> commitment_;
    std::optional<Json> frozen_design_;
    std::vector<std::string> finalists_;
    std::vector<std::string> controls_;
    std::deque<Probe> queue_;
    std::string last_value_;  // value of the most recent trial's probe
    std::vector<FieldConfirmationRow> rows_;
    int round_ = 0;
    std::optional<Json> confirmation_result_;
    // The response direction and the preparation it lives in, both fixed at the freeze, so that
    // every confirmation response is read in the basis the direction was found in.
    std::optional<Eigen::VectorXd> frozen_direction_;
    std::optional<FrozenPreparation> frozen_preparation_;
    std::optional<PermutationNull> null_record_;
    std::optional<Json> stability_;
    bool decided_ = false;
    std::vector<Json> confidence_history_;
    double last_selection_ms_ = 0.0;
    std::uint64_t serial_ = 0;  // counts every change of state a prepared selection depends on
    SelectionAhead<FieldInferenceEngine> preparation_;
};

}  // namespace tavrin
