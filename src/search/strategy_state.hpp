#pragma once

#include "contracts/matrix.hpp"
#include "contracts/probe.hpp"
#include "core/random.hpp"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace tavrin {

struct RankedWord {
    std::string word;
    double score = 0.0;
};

// What a probe strategy may read from the engine that drives it; it writes only the stage.
class StrategyState {
public:
    virtual ~StrategyState() = default;

    virtual std::size_t candidate_count() const = 0;
    virtual const std::string& word_at(std::size_t index) const = 0;
    // The vocabulary's sorted distinct characters, as code points.
    virtual const std::u32string& letters() const = 0;
    virtual const Eigen::VectorXd& posterior() const = 0;
    // Anisotropy-corrected unit directions of the relevance model in use (N x d).
    virtual const MatrixXfR& semantic_directions() = 0;
    virtual std::vector<Probe> category_probes() = 0;
    virtual Random& rng() = 0;
    virtual std::size_t trial_count() const = 0;
    virtual int max_probes() const = 0;
    virtual double exploration() const = 0;
    virtual double entropy() const = 0;
    virtual double initial_entropy() const = 0;
    virtual double effective_candidates() const = 0;
    virtual int finalist_count() const = 0;
    virtual std::vector<RankedWord> ranking(int k) const = 0;
    // Indices of the k most probable candidates, ties in vocabulary order.
    virtual std::vector<std::size_t> top_indices(std::size_t k) const = 0;
    virtual Eigen::VectorXd selection_utility(const std::vector<Probe>& pool) = 0;
    virtual bool enabled(const std::string& channel) const = 0;
    virtual std::string channel_of(const Probe& probe) const = 0;
    virtual void set_stage(const std::string& stage) = 0;
};

}  // namespace tavrin
