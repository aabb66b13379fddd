#pragma once

// Summaries of repeated timings for the benchmarks' figure lines.
//
// Percentiles use the nearest-rank rule: the q-quantile of n sorted samples is the sample at
// 1-based rank ceil(q * n), so every reported value is one that was measured. A p95 needs at
// least 20 samples (below that its rank is the largest sample); print_timing then names the
// figure `_max` instead of `_p95`.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::bench {

inline constexpr std::size_t MIN_SAMPLES_FOR_P95 = 20;

struct TimingSummary {
    std::size_t samples = 0;
    double median = 0.0;
    double p95 = 0.0;
    double max = 0.0;
};

// Nearest-rank q-quantile (0 < q <= 1) of samples that are already sorted ascending.
inline double nearest_rank(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) throw std::invalid_argument("A quantile of no samples is undefined.");
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

inline TimingSummary summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    TimingSummary summary;
    summary.samples = samples.size();
    summary.median = nearest_rank(samples, 0.5);
    summary.p95 = nearest_rank(samples, 0.95);
    summary.max = samples.back();
    return summary;
}

// Milliseconds since `start` on the monotonic clock.
inline double elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// "<name>: <median> <unit>", then "<name>_p95: ..." from 20 or more samples, else "<name>_max: ...".
inline void print_timing(const std::string& name, const TimingSummary& summary, const char* unit = "ms",
                         int decimals = 3) {
    std::printf("%s: %.*f %s\n", name.c_str(), decimals, summary.median, unit);
    if (summary.samples >= MIN_SAMPLES_FOR_P95) {
        std::printf("%s_p95: %.*f %s\n", name.c_str(), decimals, summary.p95, unit);
    } else {
        std::printf("%s_max: %.*f %s\n", name.c_str(), decimals, summary.max, unit);
    }
}

// The measured number of hardware threads, as the "cores" figure.
inline void print_cores() { std::printf("cores: %u\n", std::thread::hardware_concurrency()); }

}  // namespace tavrin::bench
