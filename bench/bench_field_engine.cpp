// Field engine cost on the shipped pack: probe selection over whole 160-probe sessions fed with
// encoded response windows (noise, so every session runs its full budget through discovery and
// confirmation), and the full 256-permutation confidence evaluation at 160 trials.
#include "contracts/feature_layout.hpp"
#include "core/clock.hpp"
#include "core/random.hpp"
#include "inference/field/field_inference_engine.hpp"
#include "semantics/vocabulary.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace tavrin;

namespace {

constexpr int kSessions = 2;
constexpr int kSamples = 60;  // two seconds at 30 frames per second

struct Figures {
    double median = 0.0;
    double p95 = 0.0;
    double max = 0.0;
};

Figures summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    return {at(0.5), at(0.95), samples.back()};
}

double elapsed_ms(std::int64_t started) { return static_cast<double>(monotonic_ns() - started) / 1e6; }

// Processor time of this thread: on a shared machine it shows the cost apart from waiting.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A usable window of facial channels that carry no response.
ResponseWindow noise_window(Random& rng) {
    ResponseWindow window;
    window.valid = true;
    window.quality = 1.0;
    window.series = MatrixXfR(kSamples, FEATURE_COUNT);
    for (int i = 0; i < kSamples; ++i) window.times.push_back(-0.5 + 2.0 * i / (kSamples - 1));
    for (Eigen::Index i = 0; i < window.series.size(); ++i) window.series.data()[i] = static_cast<float>(rng.normal());
    window.baseline.assign(FEATURE_COUNT, 0.0f);
    return window;
}

}  // namespace

int main() {
    const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load();
    std::vector<double> select_ms, select_cpu_ms, observe_ms, confidence_ms;
    int trials = 0;
    std::string last_status;
    for (int session = 0; session < kSessions; ++session) {
        FieldEngineSettings settings;
        settings.seed = 11 + static_cast<std::uint64_t>(session);
        FieldInferenceEngine engine(vocabulary, settings);
        Random rng(500 + static_cast<std::uint64_t>(session));
        while (!engine.should_stop()) {
            const double cpu_started = thread_cpu_ms();
            std::int64_t started = monotonic_ns();
            const Probe probe = engine.select_next_probe();
            select_ms.push_back(elapsed_ms(started));
            select_cpu_ms.push_back(thread_cpu_ms() - cpu_started);
            const ResponseWindow window = noise_window(rng);
            started = monotonic_ns();
            engine.observe_window(probe, window);
            observe_ms.push_back(elapsed_ms(started));
        }
        trials += static_cast<int>(engine.history().size());
        for (int repeat = 0; repeat < 3; ++repeat) {
            const std::int64_t started = monotonic_ns();
            engine.evaluate_confidence(engine.settings().permutations);
            confidence_ms.push_back(elapsed_ms(started));
        }
        last_status = engine.commit()["status"].get<std::string>();
    }
    const Figures select = summarise(select_ms);
    const Figures observe = summarise(observe_ms);
    std::printf("vocabulary: %zu words, sessions: %d, trials: %d, last status: %s\n", vocabulary->size(), kSessions, trials,
                last_status.c_str());
    std::printf("field_observe_median_ms: %.2f ms\n", observe.median);
    std::printf("field_observe_p95_ms: %.2f ms\n", observe.p95);
    std::printf("field_select_max_ms: %.2f ms\n", select.max);
    std::printf("field_select_cpu_p95_ms: %.2f ms\n", summarise(select_cpu_ms).p95);
    std::printf("field_select_median_ms: %.2f ms\n", select.median);
    std::printf("field_select_p95_ms: %.2f ms\n", select.p95);
    std::printf("evaluate_confidence_max_ms: %.1f ms\n", summarise(confidence_ms).max);
    std::printf("cores: 2\n");
    return 0;
}
