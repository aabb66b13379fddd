// Fit times of the trainer's four summary-vector candidates, exactly as the trainer builds them
// (imputer, scaler and classifier), on a fixed synthetic problem (600 rows × 756 summary
// columns), and the cost of one live row through the multi-scale temporal transform (600 × 32·189
// training rows). ml_bench_sklearn.py times scikit-learn on the same shapes and settings for a
// side-by-side comparison.
#include "core/random.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/pipeline.hpp"
#include "models/multiscale_temporal_features.hpp"
#include "models/response_model.hpp"
#include "support/timing_summary.hpp"
#include "training/candidate_estimators.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tavrin;

bench::TimingSummary time_ms(int warmups, int repeats, const std::function<void()>& work) {
    for (int i = 0; i < warmups; ++i) work();
    std::vector<double> samples;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        samples.push_back(bench::elapsed_ms(start));
    }
    return bench::summarise(samples);
}

// Summary vectors: a weak signal spread over many correlated columns, a few missing values.
void vector_problem(ml::Matrix& x, ml::Labels& y) {
    Random rng(2024);
    const Eigen::Index rows = 600, cols = 756;
    x.resize(rows, cols);
    y.resize(rows);
    ml::Matrix shared(rows, 8);
    for (Eigen::Index i = 0; i < shared.size(); ++i) shared.data()[i] = rng.normal();
    for (Eigen::Index r = 0; r < rows; ++r) {
        y[r] = rng.uniform() < 0.35 ? 1 : 0;
        for (Eigen::Index c = 0; c < cols; ++c) {
            x(r, c) = rng.normal() + 0.5 * shared(r, c % 8) + (c % 9 == 0 ? 0.4 * y[r] : 0.0);
            if (rng.uniform() < 0.01) x(r, c) = std::numeric_limits<double>::quiet_NaN();
        }
    }
}

ml::Matrix temporal_problem(Eigen::Index rows) {
    Random rng(77);
    const Eigen::Index channels = 189;
    ml::Matrix x(rows, TEMPORAL_STEPS * channels);
    for (Eigen::Index r = 0; r < rows; ++r) {
        for (Eigen::Index c = 0; c < channels; ++c) {
            const double phase = rng.uniform(0.0, 6.28);
            for (int t = 0; t < TEMPORAL_STEPS; ++t) x(r, t * channels + c) = std::sin(phase + 0.25 * t) + 0.3 * rng.normal();
        }
    }
    return x;
}

}  // namespace

int main() {
    ml::Matrix x;
    ml::Labels y;
    vector_problem(x, y);

    // The network's fits are the slowest; fewer of them keep the run within a minute.
    const std::map<std::string, int> repeats = {{"logistic", 7}, {"lda", 7}, {"forest", 7}, {"mlp", 3}};
    std::vector<std::pair<std::string, bench::TimingSummary>> figures;
    int logistic_iterations = 0;
    for (const auto& candidate : estimators(42)) {
        if (candidate.input != VECTOR_INPUT) continue;
        const int count = repeats.at(candidate.name);
        const auto summary = time_ms(1, count, [&] { candidate.pipeline->clone_unfitted()->fit(x, y); });
        std::printf("%s: median %.1f ms, max %.1f ms over %d fits (imputer + scaler + classifier)\n", candidate.name.c_str(),
                    summary.median, summary.max, count);
        figures.emplace_back(candidate.name + "_fit_ms", summary);
        if (candidate.name == "logistic") {
            auto fitted = candidate.pipeline->clone_unfitted();
            fitted->fit(x, y);
            const auto& pipeline = dynamic_cast<const ml::Pipeline&>(*fitted);
            logistic_iterations = dynamic_cast<const ml::LogisticRegression&>(pipeline.classifier()).iterations();
        }
    }

    const ml::Matrix temporal = temporal_problem(600);
    MultiScaleTemporalFeatures multiscale;
    const auto fit = time_ms(0, 3, [&] { multiscale.fit(temporal); });
    std::printf("multiscale_fit: median %.1f ms over 3 fits of 600 rows\n", fit.median);
    const ml::Matrix live_row = temporal_problem(1);
    double sink = 0.0;
    const auto row = time_ms(20, 500, [&] { sink += multiscale.transform(live_row)(0, 0); });
    std::printf("multiscale_transform_row: median %.3f ms, p95 %.3f ms over 500 rows (checksum %.3f)\n", row.median,
                row.p95, sink);

    for (const auto& [name, summary] : figures) std::printf("%s: %.1f ms\n", name.c_str(), summary.median);
    std::printf("logistic_fit_iterations: %d iterations\n", logistic_iterations);
    std::printf("multiscale_transform_row_ms: %.3f ms\n", row.median);
    bench::print_cores();
    return 0;
}
