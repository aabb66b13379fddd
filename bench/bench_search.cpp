// Probe selection cost on the shipped pack: adaptive and information-gain sessions of 60 probes
// answered by a scripted responder, and one batch gain of a 150-probe pool.
#include "core/clock.hpp"
#include "inference/inference_engine.hpp"
#include "inference/information_gain.hpp"
#include "semantics/vocabulary.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using namespace tavrin;

namespace {

struct Figures {
    double median = 0.0;
    double p95 = 0.0;
};

Figures summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    return {at(0.5), at(0.95)};
}

std::vector<double> session_selection_ms(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& strategy,
                                         const std::vector<std::string>& targets) {
    std::vector<double> samples;
    for (const auto& target : targets) {
        const auto target_index = static_cast<Eigen::Index>(*vocabulary->find(target));
        EngineSettings settings;
        settings.strategy = strategy;
        InferenceEngine engine(vocabulary, settings);
        while (!engine.should_stop()) {
            const std::int64_t started = monotonic_ns();
            const Probe probe = engine.select_next_probe();
            samples.push_back(static_cast<double>(monotonic_ns() - started) / 1e6);
            const bool member = (*engine.relationship(probe))(target_index) >= 0.5f;
            ResponseEstimate estimate;
            estimate.recognition_score = estimate.semantic_score = estimate.letter_score = member ? 0.9 : 0.1;
            estimate.quality = 1.0;
            estimate.uncertainty = 0.0;
            estimate.calibrated = true;
            engine.observe(probe, estimate);
        }
    }
    return samples;
}

}  // namespace

int main() {
    const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load();
    const std::vector<std::string> targets{"garden", "doctor", "river", "music", "window"};
    session_selection_ms(vocabulary, "adaptive", {"paper"});  // warm-up: relevance model and caches
    const Figures adaptive = summarise(session_selection_ms(vocabulary, "adaptive", targets));
    const Figures information = summarise(session_selection_ms(vocabulary, "information_gain", targets));

    const auto n = static_cast<Eigen::Index>(vocabulary->size());
    MatrixXfR pool = (MatrixXfR::Random(150, n).array() > 0.3f).cast<float>();
    Eigen::VectorXd posterior = Eigen::VectorXd::Random(n).cwiseAbs();
    posterior /= posterior.sum();
    std::vector<double> gain_ms;
    for (int repeat = 0; repeat < 200; ++repeat) {
        const std::int64_t started = monotonic_ns();
        const Eigen::VectorXd gains = information_gain_batch(posterior, pool, 0.85, 0.85);
        gain_ms.push_back(static_cast<double>(monotonic_ns() - started) / 1e6);
        if (gains.size() != 150) return 1;
    }
    const Figures batch = summarise(gain_ms);

    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    std::printf("adaptive_select_median_ms: %.3f ms\n", adaptive.median);
    std::printf("adaptive_select_p95_ms: %.3f ms\n", adaptive.p95);
    std::printf("information_gain_select_p95_ms: %.3f ms\n", information.p95);
    std::printf("batch_gain_150_ms: %.3f ms\n", batch.median);
    return 0;
}
