// Loading the shipped vocabulary pack and fitting its relevance model.
// Prints pack_load_ms and relevance_fit_ms (medians of wall and processor time over repeated
// runs), the farthest-point spread of 192 entries, and the peak resident memory after the first
// load and at the end.
#include "bench_timing.hpp"
#include "semantics/vocabulary.hpp"

#include <cstdio>
#include <exception>

namespace {

constexpr int RUNS = 5;

}  // namespace

int main() {
    using namespace tavrin;
    try {
        auto vocabulary = Vocabulary::load();  // warm-up: file cache
        const double rss_after_load_mb = bench::peak_rss_mb();
        vocabulary->relevance_model();
        bench::Stopwatch load, fit, covering;
        for (int run = 0; run < RUNS; ++run) {
            vocabulary.reset();
            load.start();
            vocabulary = Vocabulary::load();
            load.stop();
            fit.start();
            const SemanticRelevance& model = vocabulary->relevance_model();
            fit.stop();
            covering.start();
            model.covering_indices();
            covering.stop();
        }
        std::printf("entries: %zu\nsemantic_dimensions: %ld\n", vocabulary->size(), static_cast<long>(vocabulary->vectors().cols()));
        load.print("pack_load");
        fit.print("relevance_fit");
        std::printf("load_and_fit_ms: %.1f ms\n", bench::summarise(load.wall_ms).median + bench::summarise(fit.wall_ms).median);
        covering.print("covering_192");
        std::printf("peak_rss_after_load_mb: %.1f MB\n", rss_after_load_mb);
        std::printf("peak_rss_mb: %.1f MB\n", bench::peak_rss_mb());
        bench::print_cores();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_vocabulary: %s\n", error.what());
        return 1;
    }
}
