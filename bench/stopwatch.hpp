// Wall and processor time of repeated runs of one step, and peak resident memory, for the
// vocabulary and search benchmarks. Processor time shows the cost apart from waiting for the
// processor on a shared machine.
#pragma once

#include "core/clock.hpp"
#include "support/timing_summary.hpp"

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace tavrin::bench {

inline double cpu_clock_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// "<name>_ms: <median>", then "<name>_p95_ms" from 20 or more samples, else "<name>_max_ms".
inline void print_ms(const std::string& name, const std::vector<double>& samples_ms, int decimals) {
    const TimingSummary summary = summarise(samples_ms);
    std::printf("%s_ms: %.*f ms\n", name.c_str(), decimals, summary.median);
    const bool enough = summary.samples >= MIN_SAMPLES_FOR_P95;
    std::printf("%s_%s_ms: %.*f ms\n", name.c_str(), enough ? "p95" : "max", decimals, enough ? summary.p95 : summary.max);
}

struct Stopwatch {
    std::vector<double> wall_ms, cpu_ms;
    std::int64_t started_ns = 0;
    double cpu_started_ms = 0.0;
    // Processor time of every thread of the process rather than of the calling thread, for steps
    // that work on other threads too.
    bool whole_process = false;

    double cpu_now_ms() const { return cpu_clock_ms(whole_process ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_THREAD_CPUTIME_ID); }
    void start() {
        cpu_started_ms = cpu_now_ms();
        started_ns = monotonic_ns();
    }
    void stop() {
        wall_ms.push_back(static_cast<double>(monotonic_ns() - started_ns) / 1e6);
        cpu_ms.push_back(cpu_now_ms() - cpu_started_ms);
    }
    // The wall-time figures as "<name>_ms", the processor-time ones as "<name>_cpu_ms".
    void print(const std::string& name, int decimals = 1) const {
        print_ms(name, wall_ms, decimals);
        print_ms(name + "_cpu", cpu_ms, decimals);
    }
};

}  // namespace tavrin::bench
