/*
 * Builds a strategy from its name and implements how each picks a probe. Most set a stage, gather
 * a pool from the state and pass it to best; the random control and the hybrid's exploration step
 * draw uniformly instead. Only the random pool and the finalist queue last between calls, the
 * latter also inside the hybrid.
 */
#include "search/strategies.hpp"

#include "core/error.hpp"

#include <algorithm>

namespace tavrin {

namespace {
constexpr const char* kSemantic = "semantic";

// The pool must not be empty, since some entry is always indexed.
Probe random_entry(StrategyState& state, const std::vector<Probe>& pool) {
    return pool[static_cast<std::size_t>(state.rng().integers(0, static_cast<std::int64_t>(pool.size())))];
}
}  // namespace

std::unique_ptr<ProbeStrategy> create_strategy(const std::string& name) {
    if (name == "random") return std::make_unique<RandomProbeStrategy>();
    if (name == "letter" || name == "letter-only") return std::make_unique<LetterProbeStrategy>();
    if (name == "semantic" || name == "semantic-only") return std::make_unique<SemanticProbeStrategy>();
    if (name == "information_gain") return std::make_unique<InformationGainStrategy>();
    if (name == "adaptive" || name == "combined") return std::make_unique<HybridAdaptiveStrategy>();
    if (name == "finalist") return std::make_unique<FinalistStrategy>();
    throw Error("Unknown probe strategy: " + name);
}

Probe RandomProbeStrategy::select_next_probe(StrategyState& state) {
    state.set_stage("RANDOM_CONTROL");
    // Later calls reuse this pool whatever the posterior has become, and nothing is removed, so a
    // probe can be drawn again.
    if (!pool_) {
        std::vector<Probe> pool = orthographic_pool(state);
        if (state.enabled(kSemantic)) {
            for (auto& probe : state.category_probes()) pool.push_back(std::move(probe));
            for (std::size_t i = 0; i < state.candidate_count(); ++i) {
                pool.push_back(word_probe("semantic", state.word_at(i)));
            }
        }
        for (std::size_t i = 0; i < state.candidate_count(); ++i) pool.push_back(word_probe("finalist", state.word_at(i)));
        pool_ = std::make_shared<const std::vector<Probe>>(std::move(pool));
    }
    return random_entry(state, *pool_);
}

Probe LetterProbeStrategy::select_next_probe(StrategyState& state) {
    state.set_stage("ORTHOGRAPHIC_SEARCH");
    return best(state, orthographic_pool(state));
}

Probe SemanticProbeStrategy::select_next_probe(StrategyState& state) {
    state.set_stage("SEMANTIC_SEARCH");
    return best(state, semantic_pool(state, 40));
}

Probe InformationGainStrategy::select_next_probe(StrategyState& state) {
    state.set_stage("INFORMATION_GAIN");
    std::vector<Probe> pool = orthographic_pool(state);
    for (auto& probe : semantic_pool(state)) pool.push_back(std::move(probe));
    for (const auto index : state.top_indices(8)) pool.push_back(word_probe("finalist", state.word_at(index)));
    // On equal utility the earlier entry wins: letter probes before semantic ones, finalists last.
    return best(state, pool);
}

Probe FinalistStrategy::select_next_probe(StrategyState& state) {
    state.set_stage("FINALIST_TEST");
    // A batch is used up before the leaders are read again, so a queued word is tested even after
    // losing its lead.
    if (queue_.empty()) {
        const int count = state.finalist_count() > 0 ? state.finalist_count() : 5;
        for (const auto index : state.top_indices(static_cast<std::size_t>(count))) queue_.push_back(word_probe("finalist", state.word_at(index)));
        // Entries leave from the back, so unshuffled they would run in reverse order of
        // top_indices.
        state.rng().shuffle(queue_);
    }
    Probe next = std::move(queue_.back());
    queue_.pop_back();
    return next;
}

Probe HybridAdaptiveStrategy::select_next_probe(StrategyState& state) {
    const auto n = static_cast<int>(state.trial_count());
    const int remaining = state.max_probes() - n;
    double top_mass = 0.0;
    for (const auto index : state.top_indices(5)) top_mass += state.posterior()(static_cast<Eigen::Index>(index));
    // With 60 probes allowed, min(10, 15) = 10 forces finalists once 50 trials are done; with 20,
    // min(10, 5) = 5 does so after 15. Before that the posterior test can turn false again, and a
    // half-used queue waits in finalists_.
    if ((top_mass > 0.85 && state.effective_candidates() < 10.0) || remaining <= std::min(10, state.max_probes() / 4)) {
        return finalists_.select_next_probe(state);
    }
    const bool meaning = state.enabled(kSemantic);
    // The draw comes last, so no random number is spent here while meaning is off or fewer than
    // four trials exist.
    if (meaning && n > 3 && state.rng().uniform() < state.exploration()) {
        state.set_stage("SEMANTIC_SEARCH");
        return random_entry(state, semantic_pool(state));
    }
    std::vector<Probe> pool = orthographic_pool(state);
    // From an initial entropy of 10, semantic probes compete at 8 or below.
    if (meaning && n >= 4 && state.entropy() <= 0.8 * state.initial_entropy()) {
        for (auto& probe : semantic_pool(state)) pool.push_back(std::move(probe));
    }
    Probe chosen = best(state, pool);
    // The stage follows the winner's channel, so it is set after the choice.
    const std::string channel = state.channel_of(chosen);
    state.set_stage(channel == kSemantic ? "SEMANTIC_SEARCH" : channel == "recognition" ? "FINALIST_TEST" : "ORTHOGRAPHIC_SEARCH");
    return chosen;
}

}  // namespace tavrin
