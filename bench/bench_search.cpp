// Probe selection cost on the shipped pack: whole sessions of 60 probes of the adaptive,
// information-gain and semantic strategies answered by a scripted responder, and one batch gain
// of a 150-probe pool. Prints medians and 95th percentiles of wall time and the median processor
// time of each selection.
#include "bench_timing.hpp"
#include "inference/inference_engine.hpp"
#include "inference/information_gain.hpp"
#include "semantics/vocabulary.hpp"

#include <cstdio>
#include <vector>

using namespace tavrin;

namespace {

// A responder that answers 0.9 to probes that relate to the target and 0.1 to the others.
ResponseEstimate scripted_response(InferenceEngine& engine, const Probe& probe, Eigen::Index target) {
    const bool member = (*engine.relationship(probe))(target) >= 0.5f;
    ResponseEstimate estimate;
    estimate.recognition_score = estimate.semantic_score = estimate.letter_score = member ? 0.9 : 0.1;
    estimate.quality = 1.0;
    estimate.uncertainty = 0.0;
    estimate.calibrated = true;
    return estimate;
}

bench::Stopwatch session_selections(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& strategy,
                                    const std::vector<std::string>& targets) {
    bench::Stopwatch selection;
    for (const auto& target : targets) {
        const auto target_index = static_cast<Eigen::Index>(*vocabulary->find(target));
        EngineSettings settings;
        settings.strategy = strategy;
        InferenceEngine engine(vocabulary, settings);
        while (!engine.should_stop()) {
            selection.start();
            const Probe probe = engine.select_next_probe();
            selection.stop();
            engine.observe(probe, scripted_response(engine, probe, target_index));
        }
    }
    return selection;
}

}  // namespace

int main() {
    const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load();
    const std::vector<std::string> targets{"garden", "doctor", "river", "music", "window"};
    session_selections(vocabulary, "adaptive", {"paper"});  // warm-up: relevance model and caches
    session_selections(vocabulary, "adaptive", targets).print("adaptive_select", 3);
    session_selections(vocabulary, "information_gain", targets).print("information_gain_select", 3);
    session_selections(vocabulary, "semantic", targets).print("semantic_select", 3);

    const auto n = static_cast<Eigen::Index>(vocabulary->size());
    const MatrixXfR pool = (MatrixXfR::Random(150, n).array() > 0.3f).cast<float>();
    Eigen::VectorXd posterior = Eigen::VectorXd::Random(n).cwiseAbs();
    posterior /= posterior.sum();
    bench::Stopwatch batch;
    for (int repeat = 0; repeat < 200; ++repeat) {
        batch.start();
        const Eigen::VectorXd gains = information_gain_batch(posterior, pool, 0.85, 0.85);
        batch.stop();
        if (gains.size() != 150) return 1;
    }
    batch.print("batch_gain_150", 3);
    bench::print_cores();
    return 0;
}
