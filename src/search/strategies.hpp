#pragma once

#include "search/probe_strategy.hpp"

#include <deque>
#include <optional>

namespace tavrin {

// A control: uniformly random probes from a pool fixed at the first call.
class RandomProbeStrategy : public ProbeStrategy {
public:
    Probe select_next_probe(StrategyState& state) override;
    std::string name() const override { return "RandomProbeStrategy"; }

private:
    std::optional<std::vector<Probe>> pool_;
};

class LetterProbeStrategy : public ProbeStrategy {
public:
    Probe select_next_probe(StrategyState& state) override;
    std::string name() const override { return "LetterProbeStrategy"; }
};

class SemanticProbeStrategy : public ProbeStrategy {
public:
    Probe select_next_probe(StrategyState& state) override;
    std::string name() const override { return "SemanticProbeStrategy"; }
};

class InformationGainStrategy : public ProbeStrategy {
public:
    Probe select_next_probe(StrategyState& state) override;
    std::string name() const override { return "InformationGainStrategy"; }
};

// Whole-word tests of the leaders, a shuffled batch at a time.
class FinalistStrategy : public ProbeStrategy {
public:
    Probe select_next_probe(StrategyState& state) override;
    std::string name() const override { return "FinalistStrategy"; }

private:
    std::vector<Probe> queue_;
};

// The default: letters first, meaning once a fifth of the entropy is gone, finalists at the end.
class HybridAdaptiveStrategy : public ProbeStrategy {
public:
    Probe select_next_probe(StrategyState& state) override;
    std::string name() const override { return "HybridAdaptiveStrategy"; }

private:
    FinalistStrategy finalists_;
};

}  // namespace tavrin
