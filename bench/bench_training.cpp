// Trains a personal response model on a synthetic participant (5 calibration sessions × 96 trials,
// 189-channel windows of 40 samples, default trainer settings) and scores live windows with it.
#include "core/random.hpp"
#include "models/response_artifact.hpp"
#include "support/timing_summary.hpp"
#include "training/trainer.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace tavrin;
namespace fs = std::filesystem;
using bench::elapsed_ms;

constexpr int kSessions = 5;
constexpr int kTrials = 96;
constexpr int kChannels = 189;
constexpr int kSamples = 40;

// Mean, standard deviation, peak and slope of every channel, in the stored summary layout.
std::vector<float> summary(const MatrixXfR& series, const std::vector<double>& times) {
    std::vector<float> out(4 * kChannels);
    const Eigen::Map<const Eigen::VectorXd> t(times.data(), kSamples);
    const Eigen::VectorXd tc = t.array() - t.mean();
    for (int c = 0; c < kChannels; ++c) {
        const Eigen::VectorXd v = series.col(c).cast<double>();
        const double mean = v.mean();
        out[c] = static_cast<float>(mean);
        out[kChannels + c] = static_cast<float>(std::sqrt((v.array() - mean).square().mean()));
        out[2 * kChannels + c] = static_cast<float>(v.maxCoeff());
        out[3 * kChannels + c] = static_cast<float>(tc.dot(v) / tc.squaredNorm());
    }
    return out;
}

// A weak response in a few channels after onset when the label is positive.
TrainingTrial synthetic_trial(Random& rng, int session, int index) {
    TrainingTrial trial;
    trial.session_id = "bench-session-" + std::to_string(session);
    trial.trial_id = std::to_string(index);
    trial.participant_id = "P001";
    const double recognition = index % 4 == 0 ? 1.0 : 0.0;
    const double semantic = index % 3 == 0 ? 1.0 : 0.0;
    const double letter = index % 2 == 0 ? 1.0 : 0.0;
    trial.label = recognition;
    trial.semantic_label = semantic;
    trial.letter_label = letter;
    std::vector<double> times(kSamples);
    for (int r = 0; r < kSamples; ++r) times[static_cast<std::size_t>(r)] = -0.5 + 2.0 * r / (kSamples - 1);
    trial.series.resize(kSamples, kChannels);
    for (int r = 0; r < kSamples; ++r) {
        const double after = times[static_cast<std::size_t>(r)] > 0.2 ? 1.0 : 0.0;
        for (int c = 0; c < kChannels; ++c) {
            double value = rng.normal();
            if (c < 4) value += 0.8 * after * recognition;
            else if (c < 8) value += 0.8 * after * semantic;
            else if (c < 12) value += 0.8 * after * letter;
            trial.series(r, c) = static_cast<float>(value);
        }
    }
    trial.vector = summary(trial.series, times);
    trial.times = times;
    trial.feature_names = summary_feature_names();
    return trial;
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("tavrin_bench_training_" + std::to_string(::getpid()));
    fs::remove_all(root);

    Random rng(2024);
    std::vector<TrainingTrial> trials;
    for (int s = 0; s < kSessions; ++s) {
        for (int i = 0; i < kTrials; ++i) trials.push_back(synthetic_trial(rng, s, i));
    }

    // Three full trainings, each into a registry of its own so that every run does the same work
    // (a first model: no active model to load and compare). Too few for a p95: the slowest is
    // printed as train_ms_max.
    constexpr int kTrainings = 3;
    std::vector<double> train_ms;
    Json result;
    for (int run = 0; run < kTrainings; ++run) {
        const auto start = std::chrono::steady_clock::now();
        result = Trainer().train(trials, root / std::to_string(run) / "P001", [&](const std::string& text) {
            if (run == 0) std::fprintf(stderr, "[%8.0f ms] %s\n", elapsed_ms(start), text.c_str());
        });
        train_ms.push_back(elapsed_ms(start));
        if (result["status"] != "complete") {
            std::fprintf(stderr, "training did not complete: %s\n", result.dump().c_str());
            return 1;
        }
    }
    for (const auto& channel : {"recognition", "semantic", "letter"}) {
        const Json& metrics = result["metrics"][channel];
        std::fprintf(stderr, "%s: %s, selected %s\n", channel, metrics.value("status", "").c_str(),
                     metrics.value("selected", "-").c_str());
    }

    const auto model = load_response_model(fs::path(result["artifact"].get<std::string>()));
    const TrainingTrial& live = trials.back();
    ResponseWindow window;
    window.times = *live.times;
    window.series = live.series;
    window.baseline = std::vector<float>(kChannels, 0.0f);
    window.vector = live.vector;
    window.quality = 1.0;
    window.valid = true;
    for (int i = 0; i < 5; ++i) model->predict(window, "word");  // warm-up
    std::vector<double> predict_ms;
    for (int i = 0; i < 200; ++i) {
        const auto t = std::chrono::steady_clock::now();
        model->predict(window, "word");
        predict_ms.push_back(elapsed_ms(t));
    }
    fs::remove_all(root);

    bench::print_timing("train_ms", bench::summarise(train_ms), "ms", 0);
    bench::print_timing("predict_window_ms", bench::summarise(predict_ms));
    bench::print_cores();
    return 0;
}
