#pragma once

#include "contracts/probe.hpp"
#include "search/strategy_state.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tavrin {

// Chooses the next probe from what the engine knows; the engine owns it for its whole life.
class ProbeStrategy {
public:
    virtual ~ProbeStrategy() = default;
    virtual Probe select_next_probe(StrategyState& state) = 0;
    virtual std::string name() const = 0;
    // An independent copy in the same state, so that the next selection can be made ahead on a
    // copy of the engine; none when the strategy cannot be copied (nothing is then made ahead).
    virtual std::unique_ptr<ProbeStrategy> clone() const { return nullptr; }
};

// A fresh strategy for "random", "letter"/"letter-only", "semantic"/"semantic-only",
// "information_gain", "adaptive"/"combined" or "finalist"; any other name is an error.
std::unique_ptr<ProbeStrategy> create_strategy(const std::string& name);

// The letter-level pool: letters, first/last letters and groups, letter groups, the frequent
// chunks of the 60 leading candidates, and lengths 3 to 12.
std::vector<Probe> orthographic_pool(StrategyState& state);

// The meaning-level pool: category probes, leaders and sampled candidates as semantic probes,
// and up to four contrasts.
std::vector<Probe> semantic_pool(StrategyState& state, std::size_t size = 24);

// The pool entry with the highest selection utility; the first on ties.
Probe best(StrategyState& state, const std::vector<Probe>& pool);

// A probe showing a whole word in upper case, e.g. a finalist test or a semantic probe.
Probe word_probe(const std::string& kind, const std::string& word);

}  // namespace tavrin
