// Loading the shipped vocabulary pack and fitting its relevance model.
// Prints pack_load_ms, relevance_fit_ms (the fit read back from a cache folder, as at every
// start but the first) and relevance_fit_fresh_ms (fitted anew), as medians of wall and
// processor time over repeated runs, the farthest-point spread of 192 entries, and the peak
// resident memory after the first load and at the end.
#include "stopwatch.hpp"
#include "core/random.hpp"
#include "semantics/vocabulary.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>

namespace {

constexpr int RUNS = 5;

// A fresh folder for stored fits, removed at the end.
struct CacheFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("tavrin-bench-cache-" + tavrin::random_hex_id());
    ~CacheFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

int main() {
    using namespace tavrin;
    try {
        auto vocabulary = Vocabulary::load();  // warm-up: file cache
        const double rss_after_load_mb = bench::peak_rss_mb();
        vocabulary->relevance_model();
        bench::Stopwatch load, fresh_fit, covering;
        load.whole_process = true;  // the array files are read on a second thread
        for (int run = 0; run < RUNS; ++run) {
            vocabulary.reset();
            load.start();
            vocabulary = Vocabulary::load();
            load.stop();
            fresh_fit.start();
            const SemanticRelevance& model = vocabulary->relevance_model();
            fresh_fit.stop();
            covering.start();
            model.covering_indices();
            covering.stop();
        }

        const CacheFolder cache;
        vocabulary.reset();
        Vocabulary::load({}, cache.path)->relevance_model();  // fitted once and stored
        bench::Stopwatch cached_fit;
        for (int run = 0; run < RUNS; ++run) {
            vocabulary.reset();
            vocabulary = Vocabulary::load({}, cache.path);
            cached_fit.start();
            vocabulary->relevance_model();
            cached_fit.stop();
        }

        std::printf("entries: %zu\nsemantic_dimensions: %ld\n", vocabulary->size(), static_cast<long>(vocabulary->vectors().cols()));
        load.print("pack_load");
        cached_fit.print("relevance_fit");
        fresh_fit.print("relevance_fit_fresh");
        std::printf("load_and_fit_ms: %.1f ms\n", bench::summarise(load.wall_ms).median + bench::summarise(cached_fit.wall_ms).median);
        std::printf("load_and_fit_cpu_ms: %.1f ms\n", bench::summarise(load.cpu_ms).median + bench::summarise(cached_fit.cpu_ms).median);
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
