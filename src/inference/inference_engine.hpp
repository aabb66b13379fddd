#pragma once

#include "inference/relation_index.hpp"
#include "inference/search_engine.hpp"
#include "inference/selection_ahead.hpp"
#include "search/probe_strategy.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {

// Per-channel planning assumptions: whether the channel is used and, optionally, its own
// sensitivity and specificity.
struct ChannelProfile {
    bool enabled = false;  // a profile built without saying so never switches a channel on
    std::optional<double> sensitivity;
    std::optional<double> specificity;
};

std::map<std::string, ChannelProfile> default_profiles();

struct EngineSettings {
    std::string strategy = "adaptive";
    std::shared_ptr<ProbeStrategy> strategy_object;  // used instead of the name when given
    std::uint64_t seed = 42;
    int max_probes = 60;
    std::string prior = "uniform";
    double temperature = 0.7;
    double confidence_threshold = 0.92;
    std::optional<std::string> category;
    std::shared_ptr<const MatrixXfR> personal_transform;  // an alternative vector view
    double sensitivity = 0.85;
    double specificity = 0.85;
    double response_prior = 0.5;
    double exploration = 0.08;
    int finalist_count = 5;
    int finalist_repetitions = 2;
    std::map<std::string, ChannelProfile> channel_profiles = default_profiles();
};

struct ChannelReliability {
    double sensitivity = 0.0;
    double specificity = 0.0;
    bool enabled = false;
};

// A tempered Bayesian posterior over the candidates, updated through each probe's relation.
class InferenceEngine : public SearchEngine, public StrategyState {
public:
    static constexpr const char* kEvidenceModel = "balanced-mixture-tempered-1";

    InferenceEngine(std::shared_ptr<const Vocabulary> vocabulary, EngineSettings settings = {});

    // SearchEngine
    Probe select_next_probe() override;
    void prepare_next() override;
    std::unique_ptr<SearchEngine> copy() const override { return copy_for_preparation(); }
    std::vector<RankedWord> observe(const Probe& probe, const ResponseEstimate& estimate) override;
    double entropy() const override;
    std::vector<RankedWord> ranking(int k) const override;
    std::string stage() const override { return stage_; }
    bool should_stop() override;
    Json commit() override;
    const Eigen::VectorXd& posterior() const override { return posterior_; }
    double effective_candidates() const override;
    double initial_entropy() const override { return initial_entropy_; }
    const std::vector<Json>& history() const override { return history_; }

    // StrategyState
    std::size_t candidate_count() const override;
    const std::string& word_at(std::size_t index) const override;
    const std::u32string& letters() const override;
    const MatrixXfR& semantic_directions() override;
    std::vector<Probe> category_probes() override;
    Random& rng() override { return rng_; }
    std::size_t trial_count() const override { return history_.size(); }
    int max_probes() const override { return settings_.max_probes; }
    double exploration() const override { return exploration_; }
    int finalist_count() const override { return settings_.finalist_count; }
    std::vector<std::size_t> top_indices(std::size_t k) const override;
    Eigen::VectorXd selection_utility(const std::vector<Probe>& pool) override;
    bool enabled(const std::string& channel) const override;
    std::string channel_of(const Probe& probe) const override;
    void set_stage(const std::string& stage) override { stage_ = stage; }

    Relation relationship(const Probe& probe);
    ChannelReliability channel_reliability(const std::string& channel) const;
    Eigen::VectorXd information_gains(const std::vector<Probe>& probes);
    double expected_information_gain(const Probe& probe);
    const Vocabulary& vocabulary() const { return *vocabulary_; }
    RelationIndex& relations() { return *relations_; }
    const std::string& strategy_name() const { return strategy_name_; }
    bool committed() const { return commitment_.has_value(); }

protected:
    // A selection made ahead is made on a copy of the engine, which the engine then becomes.
    InferenceEngine(const InferenceEngine& other) = default;
    InferenceEngine& operator=(InferenceEngine&& other) = default;
    // A copy that can make the next selection on another thread, or none when the strategy
    // cannot be copied. An engine with state of its own copies itself whole.
    virtual std::unique_ptr<InferenceEngine> copy_for_preparation() const;
    // Becomes the copy that made the selection.
    virtual void adopt_prepared(InferenceEngine&& prepared);
    // The probe selected ahead by prepare_next, when nothing has changed since; the engine is
    // then in the state that selection left. Selection overrides start with it.
    std::optional<Probe> take_prepared();
    // Drops a selection made ahead: a probe the engine did not choose is shown instead.
    void discard_preparation() { preparation_.discard(); }

    // The decision keys shared by every engine; subclasses add theirs.
    Json base_result();
    const EngineSettings& settings() const { return settings_; }
    void lock_result(Json result);
    std::optional<Json>& commitment() { return commitment_; }
    double last_eig() const { return last_eig_; }

    // For engines with an evidence rule of their own (the verified search).
    const Eigen::VectorXd& initial_prior() const { return initial_prior_; }
    // A normalised posterior; entries outside the prior's support stay 0.
    void set_posterior(const Eigen::VectorXd& posterior);
    // Replaces the planning profiles after construction; a channel missing here is disabled.
    void set_channel_profiles(std::map<std::string, ChannelProfile> profiles);
    int observation_count(const std::string& key) const;
    void note_selection(double expected_gain, double selection_ms);
    // The stored record of one observation, numbered after the current history.
    Json trial_record(const Probe& probe, const ResponseEstimate& estimate, double entropy_before, double weight,
                      const std::optional<std::string>& reason) const;
    // Appends the record and counts the probe key as observed once more.
    void append_trial(Json record, const std::string& key);

private:
    void check_settings() const;
    void build_prior();
    void apply_update(const Eigen::ArrayXd& increments);
    std::optional<std::string> exclusion_reason(double score, const ResponseEstimate& estimate) const;
    Eigen::VectorXf signature_of(const Eigen::VectorXf& relation) const;

    std::shared_ptr<const Vocabulary> vocabulary_;
    EngineSettings settings_;
    double exploration_ = 0.08;
    // The strategy; a copy of the engine gets a copy of it (none when it cannot be copied).
    struct OwnStrategy {
        std::shared_ptr<ProbeStrategy> object;
        OwnStrategy() = default;
        explicit OwnStrategy(std::shared_ptr<ProbeStrategy> strategy) : object(std::move(strategy)) {}
        OwnStrategy(const OwnStrategy& other) : object(other.object ? other.object->clone() : nullptr) {}
        OwnStrategy(OwnStrategy&&) = default;
        OwnStrategy& operator=(OwnStrategy&&) = default;
    };

    std::shared_ptr<RelationIndex> relations_;
    OwnStrategy strategy_;
    std::string strategy_name_;
    Random rng_;

    Eigen::Array<bool, Eigen::Dynamic, 1> allowed_;
    Eigen::VectorXd initial_prior_;
    Eigen::ArrayXd log_posterior_;
    Eigen::VectorXd posterior_;
    double initial_entropy_ = 0.0;
    std::vector<Eigen::Index> signature_positions_;
    std::deque<Eigen::VectorXf> signatures_;

    std::vector<Json> history_;
    std::string stage_ = "INITIALIZATION";
    std::map<std::string, int> counts_;
    int valid_count_ = 0;
    double quality_sum_ = 0.0;
    double evidence_weight_ = 0.0;
    double last_eig_ = 0.0;
    double last_selection_ms_ = 0.0;
    std::optional<Json> commitment_;
    std::uint64_t serial_ = 0;  // counts every change of state a prepared selection depends on
    SelectionAhead<InferenceEngine> preparation_;
};

}  // namespace tavrin
