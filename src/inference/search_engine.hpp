#pragma once

#include "contracts/probe.hpp"
#include "contracts/response_estimate.hpp"
#include "contracts/response_window.hpp"
#include "core/json.hpp"
#include "search/strategy_state.hpp"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace tavrin {

// What the experiment worker, the simulation and the self-tests drive: select, present, observe,
// ask whether to stop, and commit once. An engine knows the candidates and the evidence, never
// the target.
class SearchEngine {
public:
    virtual ~SearchEngine() = default;

    virtual Probe select_next_probe() = 0;
    // Starts choosing the next probe now, on a thread of its own and from the evidence so far,
    // so that the next select_next_probe does not make its caller wait for the choice. Call it
    // right after each observation; until the next selection the engine reads as before (stage,
    // entropy, ranking), and the probe then selected is the one that would have been selected
    // without it. Optional and safe: calling it twice, observing again before selecting, or never
    // selecting discards the work, and an engine without the step ignores the call.
    virtual void prepare_next() {}
    // An independent copy in this engine's state, which may observe a trial before the caller
    // knows the trial will count and may then take this engine's place; none when the engine
    // cannot be copied.
    virtual std::unique_ptr<SearchEngine> copy() const { return nullptr; }
    // Tells the engine that this probe, not one of its choosing, is shown next: a re-analysis
    // that replays a stored session calls it in place of select_next_probe, so an engine that
    // awaits the response to its outstanding probe awaits this one. Engines without an
    // outstanding probe ignore it.
    virtual void present(const Probe& probe) { (void)probe; }
    // True when the engine wants whole response windows through observe_window.
    virtual bool accepts_windows() const { return false; }
    virtual std::vector<RankedWord> observe(const Probe& probe, const ResponseEstimate& estimate) = 0;
    virtual Json observe_window(const Probe& probe, const ResponseWindow& window);

    virtual double entropy() const = 0;
    virtual std::vector<RankedWord> ranking(int k) const = 0;
    virtual std::string stage() const = 0;
    virtual bool should_stop() = 0;
    // Locks and returns the decision; later calls return an equal copy.
    virtual Json commit() = 0;
    virtual const Eigen::VectorXd& posterior() const = 0;
    virtual double effective_candidates() const = 0;
    virtual double initial_entropy() const = 0;
    virtual const std::vector<Json>& history() const = 0;
};

// A ranking as stored: a list of {"word", "score"} records.
Json ranking_json(const std::vector<RankedWord>& ranking);

}  // namespace tavrin
