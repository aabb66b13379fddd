// Loading the shipped vocabulary pack and fitting its relevance model.
// Prints pack_load_ms, relevance_fit_ms (medians and p95 over repeated runs) and peak_rss_mb.
#include "core/clock.hpp"
#include "semantics/vocabulary.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace {

constexpr int RUNS = 5;

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

double elapsed_ms(std::int64_t start_ns) { return static_cast<double>(tavrin::monotonic_ns() - start_ns) / 1e6; }

}  // namespace

int main() {
    try {
        tavrin::Vocabulary::load()->relevance_model();  // warm-up: file cache
        std::vector<double> load_ms, fit_ms, covering_ms;
        std::size_t entries = 0;
        long dimensions = 0;
        for (int run = 0; run < RUNS; ++run) {
            std::int64_t start = tavrin::monotonic_ns();
            const auto vocabulary = tavrin::Vocabulary::load();
            load_ms.push_back(elapsed_ms(start));
            start = tavrin::monotonic_ns();
            const tavrin::SemanticRelevance& model = vocabulary->relevance_model();
            fit_ms.push_back(elapsed_ms(start));
            start = tavrin::monotonic_ns();
            model.covering_indices();
            covering_ms.push_back(elapsed_ms(start));
            entries = vocabulary->size();
            dimensions = vocabulary->vectors().cols();
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("entries: %zu\nsemantic_dimensions: %ld\n", entries, dimensions);
        std::printf("pack_load_ms: %.1f ms\npack_load_p95_ms: %.1f ms\n", percentile(load_ms, 0.5), percentile(load_ms, 0.95));
        std::printf("relevance_fit_ms: %.1f ms\nrelevance_fit_p95_ms: %.1f ms\n", percentile(fit_ms, 0.5),
                    percentile(fit_ms, 0.95));
        std::printf("load_and_fit_ms: %.1f ms\n", percentile(load_ms, 0.5) + percentile(fit_ms, 0.5));
        std::printf("covering_192_ms: %.1f ms\n", percentile(covering_ms, 0.5));
        std::printf("peak_rss_mb: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
        std::printf("cores: %u\n", std::thread::hardware_concurrency());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_vocabulary: %s\n", error.what());
        return 1;
    }
}
