/*
 * Chooses the next probe by scoring candidates against the words that currently hold the most
 * posterior mass. Selection builds a pool of proposals unless it is handed one, scores it, and
 * returns the best probe with its score. Pool building and scoring each derive the high-mass
 * subset afresh from the decoder's posterior, so the posterior must not change between them.
 * Decoder and generator are held as plain pointers and must outlive the planner or be replaced
 * through rebind.
 */
#include "inference/field/field_planner.hpp"

#include "core/error.hpp"
#include "inference/field/field_decoder.hpp"
#include "semantics/semantic_relevance.hpp"

#include <algorithm>
#include <numeric>
#include <set>

namespace tavrin {

FieldPlanner::FieldPlanner(SemanticFieldDecoder& decoder, FieldPlannerSettings settings, std::optional<BisectingProbeBuilder> builder,
                           Random* rng)
    : decoder_(&decoder),
      settings_(settings),
      builder_(builder ? std::move(*builder) : BisectingProbeBuilder(decoder.relations_ptr())),
      rng_(rng ? rng : &decoder.random()) {}

void FieldPlanner::rebind(SemanticFieldDecoder& decoder, Random* rng) {
    decoder_ = &decoder;
    // Without a generator of its own the planner draws from the decoder's, so both advance one
    // random stream.
    rng_ = rng ? rng : &decoder.random();
}

// Computed once and cached: a later call with another count gets the first list. A failure is
// cached as an empty list too and is not retried.
const std::vector<std::size_t>& FieldPlanner::anchors(std::size_t count) {
    if (!anchors_) {
        anchors_.emplace();
        try {
            for (const auto index : decoder_->relevance().covering_indices(count)) anchors_->push_back(static_cast<std::size_t>(index));
        } catch (const std::exception&) {
            anchors_->clear();  // no semantic group is proposed without anchors
        }
    }
    return *anchors_;
}

void FieldPlanner::prepare() {
    const std::vector<std::size_t>& anchor_list = anchors();
    if (!anchor_list.empty()) builder_.anchor_relevance(anchor_list);
}

HotZone FieldPlanner::hot_zone() const {
    const Eigen::VectorXd& posterior = decoder_->posterior();
    const auto size = static_cast<std::size_t>(posterior.size());
    const std::size_t focus = std::min(settings_.focus, size);
    HotZone zone;
    zone.rows.resize(size);
    std::iota(zone.rows.begin(), zone.rows.end(), 0);
    if (focus < size) {
        // A partial selection is enough, since only membership of the top group matters; the rows
        // come out in no particular order.
        std::nth_element(zone.rows.begin(), zone.rows.begin() + static_cast<std::ptrdiff_t>(focus), zone.rows.end(),
                         [&](std::size_t a, std::size_t b) {
                             return posterior(static_cast<Eigen::Index>(a)) > posterior(static_cast<Eigen::Index>(b));
                         });
        zone.rows.resize(focus);
    }
    zone.weights = posterior(zone.rows);
    const double total = zone.weights.sum();
    if (total > 0.0) {
        zone.weights /= total;
    } else {
        // With no mass to share out, the rows count equally: four rows get 0.25 each.
        zone.weights.setConstant(focus > 0 ? 1.0 / static_cast<double>(focus) : 0.0);
    }
    return zone;
}

std::vector<Probe> FieldPlanner::pool(const std::vector<Probe>& extra) {
    const HotZone zone = hot_zone();
    const std::vector<std::size_t>& anchor_list = anchors();
    std::vector<Probe> probes = builder_.proposals(zone.rows, zone.weights, *rng_, settings_.proposals, anchor_list);
    std::set<std::string> keys;
    for (const auto& probe : probes) keys.insert(probe.key());
    for (const auto& probe : extra) {
        // An extra probe whose key is already present is dropped, so the builder's own proposal
        // wins.
        if (keys.insert(probe.key()).second) probes.push_back(probe);
    }
    return probes;
}

Eigen::VectorXd FieldPlanner::utility(const std::vector<Probe>& pool) const {
    if (pool.empty()) return {};
    const HotZone zone = hot_zone();
    const Eigen::VectorXd& w = zone.weights;
    const Eigen::MatrixXd relations = builder_.relations().matrix(pool)(Eigen::all, zone.rows).cast<double>();
    const Eigen::VectorXd mass = relations * w;
    // Peaks at 1 when the probe covers half the mass; covering 0.2 or 0.8 scores 0.4.
    const Eigen::ArrayXd balance = 2.0 * mass.array().min(1.0 - mass.array());

    Eigen::ArrayXd redundancy = Eigen::ArrayXd::Zero(static_cast<Eigen::Index>(pool.size()));
    if (const auto history = decoder_->recent_rows(zone.rows, settings_.spacing)) {
        // The weights sum to one, so subtracting the weighted mean makes the products below
        // weighted covariances.
        const Eigen::MatrixXd centred = relations.colwise() - mass;
        const Eigen::MatrixXd past = history->colwise() - *history * w;
        const Eigen::ArrayXd spread = (centred.array().square().matrix() * w).array().sqrt();
        const Eigen::ArrayXd past_spread = (past.array().square().matrix() * w).array().sqrt();
        const Eigen::MatrixXd covariance = centred * w.asDiagonal() * past.transpose();
        // The floor keeps a row that is constant over the zone, whose spread is zero, from
        // dividing zero by zero.
        const Eigen::MatrixXd scale = (spread.matrix() * past_spread.matrix().transpose()).cwiseMax(1e-12);
        // Strongest absolute correlation with a recent row, so an inverted repeat counts as a
        // repeat.
        redundancy = covariance.cwiseAbs().cwiseQuotient(scale).rowwise().maxCoeff().array();
    }
    // With balance 0.8, novelty 0.5 and redundancy 0.6 the score is 0.8 * 0.7 = 0.56.
    return (balance * (1.0 - settings_.novelty * redundancy).max(0.0)).matrix();
}

std::pair<Probe, double> FieldPlanner::select(const std::optional<std::vector<Probe>>& given, const std::vector<Probe>& extra) {
    const std::vector<Probe> candidates = given ? *given : pool(extra);
    if (candidates.empty()) throw InvalidArgument("A probe pool is required");
    const Eigen::VectorXd scores = utility(candidates);
    Eigen::Index best = 0;
    for (Eigen::Index i = 1; i < scores.size(); ++i) {
        // The strict comparison leaves ties with the earliest candidate.
        if (scores(i) > scores(best)) best = i;
    }
    return {candidates[static_cast<std::size_t>(best)], scores(best)};
}

}  // namespace tavrin
