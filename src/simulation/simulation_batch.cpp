/*
 * Runs many simulated sessions on several threads and condenses each result into a short summary.
 * A batch becomes a list of consecutive seeds, each seed becomes one job, and the parallel runner
 * hands the jobs out by index. Each job copies the base settings, runs its simulation and stores
 * the summary in its own slot. The first exception from a job or from the progress callback ends
 * the run and is thrown again in the calling thread, so a caller gets all summaries or none.
 */
#include "simulation/simulation_batch.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

namespace tavrin {

SimulatedSession summarise_session(const Json& result, std::uint64_t seed) {
    SimulatedSession summary;
    summary.seed = seed;
    summary.target = result.at("target").get<std::string>();
    summary.probes = result.at("metrics").at("probes").get<int>();
    const Json& prediction = result.at("prediction");
    // A word given without sufficient evidence does not count as a prediction, so the session ends
    // as abstained below.
    if (prediction.is_string() && result.value("evidence_sufficient", false)) summary.prediction = prediction.get<std::string>();
    summary.outcome = !summary.prediction                  ? SessionOutcome::abstained
                      : *summary.prediction == summary.target ? SessionOutcome::hit
                                                              : SessionOutcome::false_word;
    const double reciprocal_rank = result.at("metrics").value("reciprocal_rank", 0.0);
    // The rank is recovered by inverting: 0.25 gives 4, and a rounded 0.333 gives 3.003 and so 3.
    // A zero or absent value leaves target_rank untouched, which also avoids dividing by zero.
    if (reciprocal_rank > 0.0) summary.target_rank = static_cast<int>(std::lround(1.0 / reciprocal_rank));
    if (const auto failed = result.find("failed_checks"); failed != result.end()) summary.failed_checks = failed->get<std::vector<std::string>>();
    if (const auto reached = result.find("confidence_reached"); reached != result.end() && reached->is_number()) {
        summary.confidence_reached = reached->get<double>();
    }
    if (const auto separation = result.find("target_separation"); separation != result.end() && separation->is_number()) {
        summary.target_separation = separation->get<double>();
    }
    if (const auto design = result.find("confirmation_design"); design != result.end() && design->is_object()) {
        const auto finalists = design->at("finalists").get<std::vector<std::string>>();
        summary.target_frozen = std::find(finalists.begin(), finalists.end(), summary.target) != finalists.end();
    }
    return summary;
}

std::vector<SimulatedSession> run_batch(const std::shared_ptr<const Vocabulary>& vocabulary, const SimulationSettings& base,
                                      int sessions, int threads, const BatchProgress& progress) {
    // Checked before the cast below, which would turn a negative count into a huge size.
    if (sessions < 1) throw InvalidArgument("At least one session is required");
    std::vector<std::uint64_t> seeds(static_cast<std::size_t>(sessions));
    // A base seed of 42 with three sessions gives 42, 43 and 44.
    for (std::size_t i = 0; i < seeds.size(); ++i) seeds[i] = base.seed + i;
    return run_seeds(vocabulary, base, seeds, threads, progress);
}

void run_parallel(int count, int threads, const std::function<void(int)>& job, const BatchProgress& progress) {
    if (threads < 1) throw InvalidArgument("At least one thread is required");
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex report_mutex;
    int finished = 0;
    std::exception_ptr failure;

    auto work = [&] {
        // The atomic increment gives each index to one worker only. A failure stops new jobs from
        // starting, while those already running finish.
        for (int i = next++; i < count && !failed; i = next++) {
            try {
                job(i);
                // The lock keeps progress calls from overlapping and makes the reported count rise
                // by one each time. If progress throws, unwinding releases the lock before the
                // handler takes it again.
                std::lock_guard lock(report_mutex);
                ++finished;
                if (progress) progress(finished, count);
            } catch (...) {
                std::lock_guard lock(report_mutex);
                if (!failure) failure = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    // The calling thread works too, so 4 threads and 10 jobs start 3 extra threads, and a single
    // thread starts none.
    for (int t = 1; t < std::min(threads, count); ++t) pool.emplace_back(work);
    work();
    for (auto& thread : pool) thread.join();
    // After the joins no worker can still write failure, so it is read without the lock.
    if (failure) std::rethrow_exception(failure);
}

std::vector<SimulatedSession> run_seeds(const std::shared_ptr<const Vocabulary>& vocabulary, const SimulationSettings& base,
                                      const std::vector<std::uint64_t>& seeds, int threads, const BatchProgress& progress) {
    if (seeds.empty()) throw InvalidArgument("At least one session is required");
    std::vector<SimulatedSession> summaries(seeds.size());
    const auto run_one = [&](int i) {
        SimulationSettings settings = base;
        settings.seed = seeds[static_cast<std::size_t>(i)];
        // Each job writes only its own preallocated slot, so no lock is needed and the summaries
        // follow the order of the seeds, whichever job finishes first.
        summaries[static_cast<std::size_t>(i)] = summarise_session(run_simulation(vocabulary, settings), settings.seed);
    };
    run_parallel(static_cast<int>(seeds.size()), threads, run_one, progress);
    return summaries;
}

}  // namespace tavrin
