#pragma once

#include "core/json.hpp"
#include "simulation/simulation_run.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

class Vocabulary;

enum class SessionOutcome { hit, false_word, abstained };

struct SimulatedSession {
    std::uint64_t seed = 0;
    std::string target;
    std::optional<std::string> prediction;  // only a word the engine stood behind
    SessionOutcome outcome = SessionOutcome::abstained;
    int probes = 0;
    int target_rank = 0;                       // by final posterior; 0 when not reported
    std::vector<std::string> failed_checks;    // the engine's, when it reports them
    std::optional<double> confidence_reached;  // the field search's confidence
    bool target_frozen = false;                // among the field search's confirmation finalists
    std::optional<double> target_separation;   // the field search's target statistic in null spreads
};

// A word counts as predicted only when the engine names one and calls its evidence sufficient:
// the Bayesian engine names its leader even when it is not.
SimulatedSession summarise_session(const Json& result, std::uint64_t seed);

// Called after each finished session with (finished, total), from the worker threads one at a time.
using BatchProgress = std::function<void(int, int)>;

// `sessions` independent runs with seeds base.seed, base.seed + 1, ... (targets drawn from each
// seed unless base.target is given), spread over `threads` threads. Summaries are in seed order.
// The first failure stops the batch and is raised after every thread has finished.
std::vector<SimulatedSession> run_batch(const std::shared_ptr<const Vocabulary>& vocabulary, const SimulationSettings& base,
                                      int sessions, int threads = 2, const BatchProgress& progress = {});

// Runs job(0) ... job(count - 1) on `threads` threads, calling progress(finished, count) after
// each, one call at a time. The first failure stops handing out jobs and is raised after every
// thread has finished.
void run_parallel(int count, int threads, const std::function<void(int)>& job, const BatchProgress& progress = {});

// One run for each of the given seeds (base.seed is not used), summaries in the seeds' order;
// otherwise as run_batch.
std::vector<SimulatedSession> run_seeds(const std::shared_ptr<const Vocabulary>& vocabulary, const SimulationSettings& base,
                                      const std::vector<std::uint64_t>& seeds, int threads = 2, const BatchProgress& progress = {});

}  // namespace tavrin
