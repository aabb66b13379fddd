// Field engine cost on the shipped pack, fed as a camera session feeds it: response windows of a
// synthetic face cut by a real window builder. Engine set-up (first in the process, with the
// relevance fit read from the cache or made fresh, and again); probe selection over whole
// 160-probe sessions without a response (every session runs its full budget through discovery
// and confirmation); observe with and without a response (a response
// lets the quick confidence estimate escalate to the full null); the full 256-permutation
// confidence evaluation at the end of a session; one trial's window build, encoding and decoder
// update; and the wait for the next probe along the experiment worker's path (each window
// observed on a copy that prepares the next probe through the shortest interval, 400 ms, then
// takes the engine's place), beside the selection work itself. The whitened preparation, which
// scores every encoded column instead of six components, is measured on its own noise session
// and window trials.
#include "core/clock.hpp"
#include "inference/field/field_decoder.hpp"
#include "inference/field/field_inference_engine.hpp"
#include "inference/field/field_planner.hpp"
#include "semantics/vocabulary.hpp"
#include "signals/trial_response_encoder.hpp"
#include "signals/window_builder.hpp"
#include "simulation/simulation_run.hpp"
#include "simulation/window_participant.hpp"
#include "support/timing_summary.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin;
using bench::summarise;
namespace fs = std::filesystem;

namespace {

constexpr int kNoiseSessions = 2;
constexpr double kStrongEffect = 1.0;
constexpr int kWindowTrials = 160;

double elapsed_ms(std::int64_t started) { return static_cast<double>(monotonic_ns() - started) / 1e6; }

// Processor time of the whole process: on a shared machine it shows the cost apart from waiting,
// and it counts the second thread that shares a permutation null's draws.
double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall time and the processor time of a stretch of work: on a shared machine the
// second shows the cost apart from waiting for a core.
struct Stopwatch {
    std::int64_t started_ns = monotonic_ns();
    double started_cpu_ms = process_cpu_ms();
    double wall_ms() const { return elapsed_ms(started_ns); }
    double cpu_ms() const { return process_cpu_ms() - started_cpu_ms; }
};

struct Samples {
    std::vector<double> wall, cpu;
    void add(const Stopwatch& watch) {
        wall.push_back(watch.wall_ms());
        cpu.push_back(watch.cpu_ms());
    }
    void append(const Samples& other) {
        wall.insert(wall.end(), other.wall.begin(), other.wall.end());
        cpu.insert(cpu.end(), other.cpu.begin(), other.cpu.end());
    }
};

struct SessionTimes {
    Samples select, observe;
};

// One session against a window participant until the engine stops; every window is observed.
SessionTimes run_session(FieldInferenceEngine& engine, WindowParticipant& participant) {
    SessionTimes times;
    while (!engine.should_stop()) {
        Stopwatch selecting;
        const Probe probe = engine.select_next_probe();
        times.select.add(selecting);
        const ResponseWindow window = participant.present(probe);
        Stopwatch observing;
        engine.observe_window(probe, window);
        times.observe.add(observing);
    }
    return times;
}

constexpr std::chrono::milliseconds kShortestInterval{400};

// A noise session driven as the worker drives a camera session; returns the waits for each probe.
std::vector<double> worker_path_waits_ms(const std::shared_ptr<const Vocabulary>& vocabulary, WindowParticipant& participant,
                                         FieldEngineSettings settings) {
    std::unique_ptr<SearchEngine> engine = std::make_unique<FieldInferenceEngine>(vocabulary, settings);
    std::vector<double> waits;
    while (!engine->should_stop()) {
        const std::int64_t started = monotonic_ns();
        const Probe probe = engine->select_next_probe();
        waits.push_back(elapsed_ms(started));
        const ResponseWindow window = participant.present(probe);
        std::unique_ptr<SearchEngine> ahead = engine->copy();
        ahead->observe_window(probe, window);
        ahead->prepare_next();
        std::this_thread::sleep_for(kShortestInterval);
        engine = std::move(ahead);
    }
    return waits;
}

WindowParticipant participant_for(const std::shared_ptr<const Vocabulary>& vocabulary, std::uint64_t seed, double effect) {
    WindowParticipantSettings settings;
    settings.effect = effect;
    return WindowParticipant(vocabulary, simulation_target(*vocabulary, seed), seed, settings);
}

// Window build, encoding and decoder update of each trial of a 160-trial session, with the
// frames already in the builder as the camera thread leaves them.
Samples window_trial_ms(const std::shared_ptr<const Vocabulary>& vocabulary, FieldPreparation preparation) {
    FieldDecoderSettings decoder_settings;
    decoder_settings.preparation = preparation;
    SemanticFieldDecoder decoder(vocabulary, nullptr, decoder_settings);
    Random planner_rng(3);
    FieldPlanner planner(decoder, {}, std::nullopt, &planner_rng);
    SyntheticFace face(21);
    WindowBuilder builder;
    TrialResponseEncoder encoder;
    Samples trial_ms;
    std::vector<FeatureSample> frames;
    for (int t = 0; t < kWindowTrials; ++t) {
        const Probe probe = planner.select().first;
        const std::int64_t onset_ns = face.now_ns() + 1'000'000'000;
        frames.clear();
        face.capture_until(onset_ns + 2'500'000'000, {}, frames);
        for (auto& frame : frames) builder.add(std::move(frame));
        Stopwatch watch;
        const ResponseWindow window = builder.build(onset_ns, 500.0, 2200.0);
        if (const auto encoded = encoder.encode(window)) {
            decoder.observe(probe, Eigen::Map<const Eigen::VectorXd>(encoded->signal.data(), 24), encoded->quality,
                            Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(encoded->nuisance.data(), 12)));
        }
        trial_ms.add(watch);
    }
    return trial_ms;
}

void print(const char* name, double value, const char* unit = "ms") { std::printf("%s: %.2f %s\n", name, value, unit); }

// Set-up of `repeats` engines in turn on a freshly loaded vocabulary: the first engine builds
// the shared relation index and relevance model as well.
Samples engine_setups(const std::shared_ptr<const Vocabulary>& vocabulary, int repeats) {
    Samples setup;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        Stopwatch watch;
        FieldInferenceEngine engine(vocabulary);
        setup.add(watch);
    }
    return setup;
}

}  // namespace

int main() {
    // The application loads the pack with the data directory's cache/, so every start but the
    // very first reads the relevance fit rather than fitting. Set-up is measured both ways: on
    // an empty cache (the fit is made, and stored), then on a second load that reads it.
    const fs::path cache = fs::temp_directory_path() / ("tavrin-bench-field-engine-" + std::to_string(::getpid()));
    const Samples fresh_fit_setup = engine_setups(Vocabulary::load({}, cache), 1);
    const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load({}, cache);
    const Samples setup = engine_setups(vocabulary, 3);
    fs::remove_all(cache);

    SessionTimes noise;
    std::vector<double> first_select_ms, first_select_cpu_ms;
    Samples confidence;
    std::string noise_status;
    for (int session = 0; session < kNoiseSessions; ++session) {
        FieldEngineSettings settings;
        settings.seed = 11 + static_cast<std::uint64_t>(session);
        FieldInferenceEngine engine(vocabulary, settings);
        WindowParticipant participant = participant_for(vocabulary, settings.seed, 0.0);
        const SessionTimes times = run_session(engine, participant);
        first_select_ms.push_back(times.select.wall.front());
        first_select_cpu_ms.push_back(times.select.cpu.front());
        noise.select.append(times.select);
        noise.observe.append(times.observe);
        // The slowest full evaluation: 256 permutations over the whole session.
        for (int repeat = 0; repeat < 2; ++repeat) {
            Stopwatch watch;
            engine.evaluate_confidence(engine.settings().permutations);
            confidence.add(watch);
        }
        noise_status = engine.commit()["status"].get<std::string>();
    }

    FieldEngineSettings signal_settings;
    signal_settings.seed = 17;
    FieldInferenceEngine signal_engine(vocabulary, signal_settings);
    WindowParticipant signal_participant = participant_for(vocabulary, signal_settings.seed, kStrongEffect);
    const SessionTimes signal = run_session(signal_engine, signal_participant);
    const std::string signal_status = signal_engine.commit()["status"].get<std::string>();

    const Samples window = window_trial_ms(vocabulary, FieldPreparation::variance);
    const Samples whitened_window = window_trial_ms(vocabulary, FieldPreparation::whitened);

    FieldEngineSettings whitened_settings;
    whitened_settings.seed = 11;
    whitened_settings.preparation = FieldPreparation::whitened;
    FieldInferenceEngine whitened_engine(vocabulary, whitened_settings);
    WindowParticipant whitened_participant = participant_for(vocabulary, whitened_settings.seed, 0.0);
    const SessionTimes whitened = run_session(whitened_engine, whitened_participant);

    FieldEngineSettings worker_settings;
    worker_settings.seed = 11;
    WindowParticipant worker_participant = participant_for(vocabulary, worker_settings.seed, 0.0);
    const std::vector<double> worker_waits = worker_path_waits_ms(vocabulary, worker_participant, worker_settings);

    std::printf("vocabulary: %zu words; noise sessions: %d (%zu trials), last status: %s\n", vocabulary->size(), kNoiseSessions,
                noise.observe.wall.size(), noise_status.c_str());
    std::printf("signal session (effect %.1f): %zu trials, status: %s\n", kStrongEffect, signal.observe.wall.size(), signal_status.c_str());
    print("field_engine_setup_ms", setup.wall.front());
    print("field_engine_setup_cpu_ms", setup.cpu.front());
    print("field_engine_setup_fresh_fit_ms", fresh_fit_setup.wall.front());
    print("field_engine_setup_fresh_fit_cpu_ms", fresh_fit_setup.cpu.front());
    print("field_engine_setup_warm_ms", std::min(setup.wall[1], setup.wall[2]));
    print("field_select_max_ms", summarise(noise.select.wall).max);
    print("field_select_first_ms", *std::max_element(first_select_ms.begin(), first_select_ms.end()));
    print("field_select_first_cpu_ms", *std::max_element(first_select_cpu_ms.begin(), first_select_cpu_ms.end()));
    print("field_select_median_ms", summarise(noise.select.wall).median);
    print("field_select_p95_ms", summarise(noise.select.wall).p95);
    print("field_select_cpu_max_ms", summarise(noise.select.cpu).max);
    print("field_select_cpu_p95_ms", summarise(noise.select.cpu).p95);
    print("field_observe_median_ms", summarise(noise.observe.wall).median);
    print("field_observe_cpu_median_ms", summarise(noise.observe.cpu).median);
    print("field_observe_p95_ms", summarise(noise.observe.wall).p95);
    print("field_observe_cpu_p95_ms", summarise(noise.observe.cpu).p95);
    print("field_observe_signal_median_ms", summarise(signal.observe.wall).median);
    print("field_observe_signal_p95_ms", summarise(signal.observe.wall).p95);
    print("field_observe_signal_max_ms", summarise(signal.observe.wall).max);
    print("field_observe_signal_cpu_p95_ms", summarise(signal.observe.cpu).p95);
    print("field_observe_signal_cpu_max_ms", summarise(signal.observe.cpu).max);
    print("evaluate_confidence_max_ms", summarise(confidence.wall).max);
    print("evaluate_confidence_cpu_max_ms", summarise(confidence.cpu).max);
    print("field_select_wait_median_ms", summarise(worker_waits).median);
    print("field_select_wait_p95_ms", summarise(worker_waits).p95);
    print("field_select_wait_max_ms", summarise(worker_waits).max);
    print("window_observe_median_ms", summarise(window.wall).median);
    print("window_observe_p95_ms", summarise(window.wall).p95);
    print("window_observe_cpu_median_ms", summarise(window.cpu).median);
    print("field_select_whitened_max_ms", summarise(whitened.select.wall).max);
    print("field_select_whitened_cpu_max_ms", summarise(whitened.select.cpu).max);
    print("field_select_whitened_median_ms", summarise(whitened.select.wall).median);
    print("field_select_whitened_p95_ms", summarise(whitened.select.wall).p95);
    print("field_observe_whitened_median_ms", summarise(whitened.observe.wall).median);
    print("field_observe_whitened_cpu_median_ms", summarise(whitened.observe.cpu).median);
    print("field_observe_whitened_p95_ms", summarise(whitened.observe.wall).p95);
    print("field_observe_whitened_cpu_p95_ms", summarise(whitened.observe.cpu).p95);
    print("window_observe_whitened_median_ms", summarise(whitened_window.wall).median);
    print("window_observe_whitened_p95_ms", summarise(whitened_window.wall).p95);
    print("window_observe_whitened_cpu_median_ms", summarise(whitened_window.cpu).median);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    return 0;
}
