#pragma once

#include "contracts/probe.hpp"
#include "core/random.hpp"
#include "inference/relation_index.hpp"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

struct BuiltProbe {
    Probe probe;
    double mass = 0.0;  // posterior mass of the hot zone that the probe covers
};

// Builds probes that split the posterior mass of a hot zone in half: letter groups (the word
// contains any of these letters) and unions of distant anchor words (the word is related to any
// of these words), each grown greedily towards the target mass.
class BisectingProbeBuilder {
public:
    explicit BisectingProbeBuilder(std::shared_ptr<RelationIndex> relations, double target_mass = 0.5,
                                   double tolerance = 0.02, int max_letters = 13);

    // `rows` are candidate indices, `weights` their normalised posterior mass.
    std::optional<BuiltProbe> letter_group(const std::vector<std::size_t>& rows, const Eigen::VectorXd& weights, Random& rng,
                                           std::optional<std::size_t> seed_letter = std::nullopt) const;
    std::optional<BuiltProbe> semantic_group(const std::vector<std::size_t>& rows, const Eigen::VectorXd& weights, Random& rng,
                                             const std::vector<std::size_t>& anchors, int limit = 4) const;
    // An unseeded letter group, letter groups from count - 1 random start letters, then one
    // semantic group; each probe key once.
    std::vector<Probe> proposals(const std::vector<std::size_t>& rows, const Eigen::VectorXd& weights, Random& rng,
                                 int count = 6, const std::vector<std::size_t>& anchors = {}) const;

    RelationIndex& relations() const { return *relations_; }

    // Relevance rows of the anchor list, shared through the relation index: planners offer the
    // same anchors every time, and one product over the whole vocabulary per pool (or per
    // engine, or per engine copy) would dominate.
    const MatrixXfR& anchor_relevance(const std::vector<std::size_t>& anchors) const;

private:
    // Greedy growth over candidate coverage columns (one column per option): the indices chosen.
    std::vector<std::size_t> grow(const Eigen::MatrixXd& coverage, const Eigen::VectorXd& weights, std::optional<std::size_t> seed,
                                  std::size_t limit, bool union_of_maxima, double& mass) const;

    std::shared_ptr<RelationIndex> relations_;
    mutable std::shared_ptr<const AnchorRelevance> anchor_relevance_;
    double target_mass_;
    double tolerance_;
    int max_letters_;
};

}  // namespace tavrin
