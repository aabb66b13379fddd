#pragma once

#include "contracts/probe.hpp"
#include "core/random.hpp"
#include "inference/field/bisecting_builder.hpp"

#include <Eigen/Core>

#include <optional>
#include <utility>
#include <vector>

namespace tavrin {

class SemanticFieldDecoder;

struct FieldPlannerSettings {
    std::size_t focus = 1024;
    double novelty = 1.0;
    int spacing = 6;
    int proposals = 6;
};

// The candidates holding most of the posterior and their normalised mass.
struct HotZone {
    std::vector<std::size_t> rows;
    Eigen::VectorXd weights;
};

// Chooses the next discovery probe: one that bisects the posterior mass of the hot zone and whose
// pattern there is not already implied by the last few trials.
class FieldPlanner {
public:
    // `rng` is the caller's generator (it must outlive the planner); the decoder's when null.
    FieldPlanner(SemanticFieldDecoder& decoder, FieldPlannerSettings settings = {}, std::optional<BisectingProbeBuilder> builder = std::nullopt,
                 Random* rng = nullptr);

    // Mutually distant anchor words, computed on first use and kept; empty when that fails.
    const std::vector<std::size_t>& anchors(std::size_t count = 192);
    // The one-off work of the first pool done now: the anchors and their relevance rows.
    void prepare();
    HotZone hot_zone() const;
    // The builder's proposals for the hot zone, then `extra`, each probe key once.
    std::vector<Probe> pool(const std::vector<Probe>& extra = {});
    // balance x max(0, 1 - novelty x redundancy) per probe.
    Eigen::VectorXd utility(const std::vector<Probe>& pool) const;
    // The probe of largest utility (the first on ties) and that utility.
    std::pair<Probe, double> select(const std::optional<std::vector<Probe>>& pool = std::nullopt, const std::vector<Probe>& extra = {});

    const FieldPlannerSettings& settings() const { return settings_; }
    const BisectingProbeBuilder& builder() const { return builder_; }
    // Serves `decoder` with `rng` from now on: a copied engine's planner serves the copy.
    void rebind(SemanticFieldDecoder& decoder, Random* rng);

private:
    SemanticFieldDecoder* decoder_;
    FieldPlannerSettings settings_;
    BisectingProbeBuilder builder_;
    Random* rng_;
    std::optional<std::vector<std::size_t>> anchors_;
};

}  // namespace tavrin
