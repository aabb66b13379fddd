// Timing helpers shared by the vocabulary and search benchmarks: wall and processor time, medians
// and 95th percentiles, peak resident memory. Processor time shows the cost apart from waiting
// for the processor on a shared machine.
#pragma once

#include "core/clock.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::bench {

struct Figures {
    double median = 0.0;
    double p95 = 0.0;
};

// Nearest-rank median and 95th percentile.
inline Figures summarise(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)];
    };
    return {at(0.5), at(0.95)};
}

inline double elapsed_ms(std::int64_t started_ns) { return static_cast<double>(monotonic_ns() - started_ns) / 1e6; }

inline double cpu_clock_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Processor time of the calling thread.
inline double thread_cpu_ms() { return cpu_clock_ms(CLOCK_THREAD_CPUTIME_ID); }
// Processor time of every thread of the process.
inline double process_cpu_ms() { return cpu_clock_ms(CLOCK_PROCESS_CPUTIME_ID); }

inline double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Wall time and processor time of repeated runs of one step.
struct Stopwatch {
    std::vector<double> wall_ms, cpu_ms;
    std::int64_t started_ns = 0;
    double cpu_started_ms = 0.0;
    bool whole_process = false;

    void start() {
        cpu_started_ms = whole_process ? process_cpu_ms() : thread_cpu_ms();
        started_ns = monotonic_ns();
    }
    void stop() {
        wall_ms.push_back(elapsed_ms(started_ns));
        cpu_ms.push_back((whole_process ? process_cpu_ms() : thread_cpu_ms()) - cpu_started_ms);
    }
    // "<name>_ms" (median wall time), "<name>_cpu_ms" (median processor time) and, from 20 or
    // more samples, "<name>_p95_ms" and "<name>_cpu_p95_ms".
    void print(const std::string& name, int decimals = 1) const {
        const Figures wall = summarise(wall_ms), cpu = summarise(cpu_ms);
        const bool enough_for_p95 = wall_ms.size() >= 20;
        std::printf("%s_ms: %.*f ms\n", name.c_str(), decimals, wall.median);
        if (enough_for_p95) std::printf("%s_p95_ms: %.*f ms\n", name.c_str(), decimals, wall.p95);
        std::printf("%s_cpu_ms: %.*f ms\n", name.c_str(), decimals, cpu.median);
        if (enough_for_p95) std::printf("%s_cpu_p95_ms: %.*f ms\n", name.c_str(), decimals, cpu.p95);
    }
};

inline void print_cores() { std::printf("cores: %u\n", std::thread::hardware_concurrency()); }

}  // namespace tavrin::bench
