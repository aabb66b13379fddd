/*
 * Runs one simulated word search from target choice to scored result. The target is given or drawn
 * from the seed, then the responder setting picks one of two routes: a respondent that returns a
 * finished estimate per probe, or a window participant whose recordings feed a field engine built
 * here. Both routes end in the same scoring step, which commits the engine and compares its
 * posterior with the target. The engine, participant and target draw get different seeds derived
 * from the run's single seed, so a run can be repeated from its settings.
 */
#include "simulation/simulation_run.hpp"

#include "core/error.hpp"
#include "inference/field/field_inference_engine.hpp"
#include "inference/search_engine.hpp"
#include "semantics/vocabulary.hpp"
#include "simulation/engine_factory.hpp"

#include <algorithm>

namespace tavrin {

namespace {

// Keeps the target draw on another seed than the engine and participant: a run seed of 42 gives
// 7961 here, 104771 for the participant and 42 for the engine.
constexpr std::uint64_t kTargetSeedOffset = 7919;

// 1 + the candidates ahead of the target by final posterior, ties in vocabulary order.
std::size_t target_rank(const Eigen::VectorXd& posterior, std::size_t target) {
    const double own = posterior(static_cast<Eigen::Index>(target));
    std::size_t ahead = 0;
    for (Eigen::Index i = 0; i < posterior.size(); ++i) {
        // Exact ties count only when they come earlier, so ranks are unique. With posterior 0.2,
        // 0.5, 0.2, 0.1 and target index 2, indices 1 and 0 are ahead and the rank is 3.
        ahead += posterior(i) > own || (posterior(i) == own && static_cast<std::size_t>(i) < target);
    }
    return ahead + 1;
}

// Expects the window responder to have been routed elsewhere already; any responder other than
// pure noise becomes a synthetic participant here.
std::unique_ptr<Respondent> make_respondent(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& target,
                                            const SimulationSettings& settings) {
    const std::uint64_t seed = settings.seed + PARTICIPANT_SEED_OFFSET;
    if (settings.responder == Responder::pure_noise) return std::make_unique<NoiseRespondent>(seed);
    return std::make_unique<SyntheticParticipant>(vocabulary, target, seed, settings.participant);
}

// A camera session of the field search: the engine as a camera session builds it (every setting
// at its default, the encoder from the idle recording), fed with response windows.
Json run_window_simulation(const std::shared_ptr<const Vocabulary>& vocabulary, std::size_t target_index,
                           const SimulationSettings& settings) {
    if (settings.strategy != "field") throw Error("Window responses need the field strategy");
    WindowParticipant participant(vocabulary, vocabulary->words()[target_index], settings.seed + PARTICIPANT_SEED_OFFSET,
                                  settings.window.participant);
    FieldEngineSettings engine_settings;
    engine_settings.seed = settings.seed;
    engine_settings.max_probes = settings.max_probes;
    engine_settings.preparation = settings.field_preparation;
    // The encoder comes from the same participant that later answers, and must be set before the
    // settings are moved into the engine.
    engine_settings.encoder = session_encoder(participant, settings.window.idle_baseline_seconds);
    FieldInferenceEngine engine(vocabulary, std::move(engine_settings));
    const int rejected = run_window_search(engine, participant, settings.window);
    Json result = scored_result(engine, *vocabulary, target_index);
    result["rejected_attempts"] = rejected;
    return result;
}

}  // namespace

Json scored_result(SearchEngine& engine, const Vocabulary& vocabulary, std::size_t target_index) {
    // Commit comes first, so the rank and entropy below are read from the engine after it has
    // committed.
    Json result = engine.commit();
    const std::size_t rank = target_rank(engine.posterior(), target_index);
    result["target"] = vocabulary.words()[target_index];
    result["simulated"] = true;
    result["data_label"] = SIMULATED_DATA_LABEL;
    // How far the field search lifted the target above the vocabulary's spread, for studies of
    // targets it does not reach.
    if (const auto* field = dynamic_cast<const FieldInferenceEngine*>(&engine)) {
        const SemanticFieldDecoder& decoder = field->decoder();
        // The floor keeps the division defined when the null scale is zero. Other engines leave
        // this key out altogether.
        result["target_separation"] = decoder.statistic()(static_cast<Eigen::Index>(target_index)) / std::max(decoder.null_scale(), 1e-12);
    }
    // Each top-k metric is 0 or 1 for this single run, so averaging over runs gives a hit rate.
    // Rank 3 yields top1 0, top3 1, top5 1 and a reciprocal rank of 0.333.
    result["metrics"] = Json{{"top1", rank == 1 ? 1.0 : 0.0},
                             {"top3", rank <= 3 ? 1.0 : 0.0},
                             {"top5", rank <= 5 ? 1.0 : 0.0},
                             {"reciprocal_rank", 1.0 / static_cast<double>(rank)},
                             {"chance", 1.0 / static_cast<double>(vocabulary.size())},
                             {"probes", engine.history().size()},
                             {"entropy_reduction", engine.initial_entropy() - engine.entropy()}};
    return result;
}

std::string simulation_target(const Vocabulary& vocabulary, std::uint64_t seed) {
    Random rng(seed + kTargetSeedOffset);
    return vocabulary.words()[static_cast<std::size_t>(rng.integers(0, static_cast<std::int64_t>(vocabulary.size())))];
}

// The stop test precedes the first probe, so an engine that is already finished asks nothing. Each
// answer is observed before the next probe is selected, which lets the choice depend on it.
void run_search(SearchEngine& engine, Respondent& respondent) {
    while (!engine.should_stop()) {
        const Probe probe = engine.select_next_probe();
        engine.observe(probe, respondent.respond(probe));
    }
}

Json run_simulation(const std::shared_ptr<const Vocabulary>& vocabulary, const SimulationSettings& settings) {
    if (!vocabulary) throw InvalidArgument("A simulation needs a vocabulary");
    const std::string target = settings.target ? *settings.target : simulation_target(*vocabulary, settings.seed);
    // Checked before the routes split, because both need the index for scoring, even when the
    // answers are pure noise.
    const auto target_index = vocabulary->find(target);
    if (!target_index) throw Error("Synthetic target must be in vocabulary");
    if (settings.responder == Responder::window_participant) return run_window_simulation(vocabulary, *target_index, settings);
    auto respondent = make_respondent(vocabulary, target, settings);
    auto engine = create_engine(vocabulary, settings.strategy, settings.seed, settings.max_probes, settings.field_preparation);
    run_search(*engine, *respondent);
    return scored_result(*engine, *vocabulary, *target_index);
}

}  // namespace tavrin
