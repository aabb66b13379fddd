#pragma once

#include "contracts/probe.hpp"
#include "core/json.hpp"
#include "core/random.hpp"
#include "inference/field/field_statistic.hpp"
#include "inference/relation_index.hpp"
#include "inference/field/response_preparation.hpp"

#include <Eigen/Core>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

class Vocabulary;
class SemanticRelevance;

struct FieldDecoderSettings {
    std::optional<Eigen::VectorXd> prior;  // uniform when absent
    std::uint64_t seed = 17;
    int components = 6;  // the variance preparation's upper bound
    FieldPreparation preparation = FieldPreparation::variance;
    double effect_scale = 3.0;
    double temperature = 0.6;
    int null_permutations = 192;
    int min_trials = 8;
};

struct RankedCandidate {
    std::size_t index = 0;
    std::string word;
    double score = 0.0;  // posterior probability
    double z = 0.0;
    double split_half = 0.0;

    Json to_json() const;  // "word", "score", "z", "split_half"
};

struct PermutationNull {
    double observed_max = 0.0;
    int permutations = 0;
    std::vector<double> maxima;  // in draw order
    double null_median = 0.0;
    double null_p95 = 0.0;
    double null_max = 0.0;
    double standardized = 0.0;
    double observed_separation = 0.0;
    double p_value = 1.0;

    Json to_json() const;
};

// A posterior over every word of the vocabulary from the current session's responses alone:
// each candidate's relation pattern over the trials is read against the responses along one
// response direction shared by all candidates. Belongs to the one thread that drives it.
class SemanticFieldDecoder {
public:
    SemanticFieldDecoder(std::shared_ptr<const Vocabulary> vocabulary, std::shared_ptr<RelationIndex> relations = nullptr,
                         FieldDecoderSettings settings = {});

    // Records one trial and refreshes; false (nothing changed) for a rejected trial.
    bool observe(const Probe& probe, const Eigen::VectorXd& response, double quality = 1.0,
                 const std::optional<Eigen::VectorXd>& nuisance = std::nullopt);

    std::size_t trials() const { return probes_.size(); }
    std::size_t size() const { return static_cast<std::size_t>(prior_.size()); }
    const Eigen::VectorXd& posterior() const { return posterior_; }
    Eigen::VectorXd prior() const { return prior_.matrix(); }
    double entropy() const;
    double effective_candidates() const;
    const Eigen::VectorXd& statistic() const { return statistic_; }
    const Eigen::VectorXd& split_half() const { return split_half_; }
    double null_scale() const { return null_scale_; }
    std::optional<Eigen::VectorXd> direction() const { return direction_; }
    const std::optional<std::vector<double>>& explained_variance() const { return explained_variance_; }
    const SemanticRelevance& relevance();

    // The most recent trial's prepared response along `direction`; 0 when that is impossible.
    double project_last(const std::optional<Eigen::VectorXd>& direction) const;
    // Descending posterior; equal posteriors by descending statistic, then by index.
    std::vector<RankedCandidate> ranking(int k = 5) const;
    // The leader's statistic in units of the vocabulary's own spread; 0 before three trials.
    double separation() const;
    // None before `min_trials` trials. Advances the decoder's generator.
    std::optional<PermutationNull> permutation_null(std::optional<int> permutations = std::nullopt);
    // Relation values (double) of the last `count` trials at `columns`, oldest first; none
    // without trials. `count` <= 0 or above the trial count means all trials.
    std::optional<Eigen::MatrixXd> recent_rows(const std::vector<std::size_t>& columns, int count) const;

    // Internals shared with the diagnostics and the numerical checks.
    PreparedResponses prepare() const;
    const Eigen::ArrayXd& weights() const { return weights_; }
    // The statistic for prepared responses under the given trial weights, with the whole
    // session's candidate spreads; a zero statistic when the weights carry no mass.
    FieldScore score_with_weights(const Eigen::MatrixXd& prepared, const Eigen::ArrayXd& weights) const;
    // Maxima of the statistic with the prepared rows reordered by each given permutation.
    std::vector<double> permuted_maxima(const Eigen::MatrixXd& prepared,
                                        const std::vector<std::vector<std::size_t>>& permutations) const;

    const std::vector<Probe>& probes() const { return probes_; }
    const FieldDecoderSettings& settings() const { return settings_; }
    const Vocabulary& vocabulary() const { return *vocabulary_; }
    const std::shared_ptr<const Vocabulary>& vocabulary_ptr() const { return vocabulary_; }
    RelationIndex& relations() { return *relations_; }
    const std::shared_ptr<RelationIndex>& relations_ptr() const { return relations_; }
    Random& random() { return random_; }

private:
    void append_row(const Eigen::VectorXf& row);
    Eigen::Ref<const Eigen::MatrixXf> relation_matrix() const;
    void refresh();
    void update_posterior();

    std::shared_ptr<const Vocabulary> vocabulary_;
    std::shared_ptr<RelationIndex> relations_;
    FieldDecoderSettings settings_;
    Random random_;
    Eigen::ArrayXd prior_;

    Eigen::MatrixXf relation_rows_;  // V x capacity, one column per trial
    std::vector<Eigen::VectorXd> responses_;
    std::vector<std::optional<Eigen::VectorXd>> nuisance_;
    Eigen::ArrayXd weights_;
    std::vector<Probe> probes_;
    std::array<SlotAccumulator, 3> slots_;  // all trials, even 0-based index, odd 0-based index

    Eigen::VectorXd posterior_;
    Eigen::VectorXd statistic_;
    Eigen::VectorXd split_half_;
    double null_scale_ = 1.0;
    std::optional<Eigen::VectorXd> direction_;
    std::optional<std::vector<double>> explained_variance_;
};

}  // namespace tavrin
