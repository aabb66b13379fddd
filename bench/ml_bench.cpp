// Fit times of the candidate classifiers with the trainer's settings on a fixed synthetic problem
// (600 rows × 756 summary columns), and the cost of one live row through the multi-scale
// temporal transform (600 × 32·189 training rows). ml_bench_sklearn.py times scikit-learn on the
// same shapes and settings for a side-by-side comparison.
#include "core/clock.hpp"
#include "core/random.hpp"
#include "ml/linear_discriminant.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/median_imputer.hpp"
#include "ml/mlp.hpp"
#include "ml/pipeline.hpp"
#include "ml/random_forest.hpp"
#include "ml/standard_scaler.hpp"
#include "models/multiscale_temporal_features.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tavrin;

struct Summary {
    double median = 0.0;
    double p95 = 0.0;
};

Summary summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.95)};
}

Summary time_ms(int warmups, int repeats, const std::function<void()>& work) {
    for (int i = 0; i < warmups; ++i) work();
    std::vector<double> samples;
    for (int i = 0; i < repeats; ++i) {
        const auto start = monotonic_ns();
        work();
        samples.push_back(static_cast<double>(monotonic_ns() - start) / 1e6);
    }
    return summarise(samples);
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

std::unique_ptr<ml::Pipeline> vector_pipeline(std::unique_ptr<ml::Classifier> classifier) {
    return ml::make_pipeline(std::move(classifier), std::make_unique<ml::MedianImputer>(), std::make_unique<ml::StandardScaler>());
}

}  // namespace

int main() {
    ml::Matrix x;
    ml::Labels y;
    vector_problem(x, y);

    struct Candidate {
        const char* figure;
        std::function<std::unique_ptr<ml::Classifier>()> make;
        int repeats;
    };
    const std::vector<Candidate> candidates = {
        {"logistic_fit_ms", [] { return std::make_unique<ml::LogisticRegression>(ml::LogisticRegressionParams{.c = 0.1, .max_iterations = 800, .class_weight = ml::ClassWeight::Balanced}); }, 7},
        {"lda_fit_ms", [] { return std::make_unique<ml::LinearDiscriminantAnalysis>(); }, 7},
        {"forest_fit_ms", [] { return std::make_unique<ml::RandomForestClassifier>(ml::RandomForestParams{.trees = 80, .max_depth = 5, .min_samples_leaf = 3, .class_weight = ml::ClassWeight::Balanced, .seed = 42}); }, 7},
        {"mlp_fit_ms", [] { return std::make_unique<ml::MlpClassifier>(ml::MlpParams{.hidden_units = 24, .alpha = 0.1, .max_iterations = 350, .seed = 42}); }, 3},
    };
    std::vector<std::pair<std::string, Summary>> figures;
    for (const auto& candidate : candidates) {
        const auto summary = time_ms(1, candidate.repeats, [&] { vector_pipeline(candidate.make())->fit(x, y); });
        std::printf("%s: median %.1f ms, p95 %.1f ms over %d fits (imputer + scaler + classifier)\n", candidate.figure,
                    summary.median, summary.p95, candidate.repeats);
        figures.emplace_back(candidate.figure, summary);
    }

    const ml::Matrix temporal = temporal_problem(600);
    MultiScaleTemporalFeatures multiscale;
    const auto fit = time_ms(0, 3, [&] { multiscale.fit(temporal); });
    std::printf("multiscale_fit: median %.1f ms over 3 fits of 600 rows\n", fit.median);
    const ml::Matrix live_row = temporal_problem(1);
    double sink = 0.0;
    const auto row = time_ms(20, 500, [&] { sink += multiscale.transform(live_row)(0, 0); });
    std::printf("multiscale_transform_row: median %.3f ms, p95 %.3f ms over 500 rows (checksum %.3f)\n", row.median, row.p95, sink);

    for (const auto& [name, summary] : figures) std::printf("%s: %.1f ms\n", name.c_str(), summary.median);
    std::printf("multiscale_transform_row_ms: %.3f ms\n", row.median);
    std::printf("cores: 2\n");
    return 0;
}
