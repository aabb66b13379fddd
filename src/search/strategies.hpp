#pragma once

#include "search/probe_strategy.hpp"

#include <deque>
#include <memory>

namespace tavrin {

// A control: uniformly random probes from a pool fixed at the first call.
class RandomProbeStrategy : public ProbeStrategy {
public:
    Probe select_next_probe(StrategyState& state) override;
    std::string name() const override { return "RandomProbeStrategy"; }
    std::unique_ptr<ProbeStrategy> clone() const override { return std::make_unique<RandomProbeStrategy>(*this); }

private:
    // Fixed at the first call and never changed, so copies share it.
    std::shared_ptr<const std::vector<Probe>> pool_;
};

class LetterProbeStrategy : public ProbeStrategy {
public:
    Probe select_next_probe(StrategyState& state) override;
    std::string name() const override { return "LetterProbeStrategy"; }
    std::unique_ptr<ProbeStrategy> clone() const override { return std::make_unique<LetterProbeStrategy>(*this); }
};

class SemanticProbeStrategy : public ProbeStrategy {
public:
    Probe select_next_probe(StrategyState& state) override;
    std::string name() const override { return "SemanticProbeStrategy"; }
    std::unique_ptr<ProbeStrategy> clone() const override { return std::make_unique<SemanticProbeStrategy>(*this); }
};

class InformationGainStrategy : public ProbeStrategy {
public:
    Probe select_next_probe(StrategyState& state) override;
    std::string name() const override { return "InformationGainStrategy"; }
    std::unique_ptr<ProbeStrategy> clone() const override { return std::make_unique<InformationGainStrategy>(*this); }
};

// Whole-word tests of the leaders, a shuffled batch at a time.
class FinalistStrategy : public ProbeStrategy {
public:
    Probe select_next_probe(StrategyState& state) override;
    std::string name() const override { return "FinalistStrategy"; }
    std::unique_ptr<ProbeStrategy> clone() const override { return std::make_unique<FinalistStrategy>(*this); }

private:
    std::vector<Probe> queue_;
};

// The default: letters first, meaning once a fifth of the entropy is gone, finalists at the end.
class HybridAdaptiveStrategy : public ProbeStrategy {
public:
    Probe select_next_probe(StrategyState& state) override;
    std::string name() const override { return "HybridAdaptiveStrategy"; }
    std::unique_ptr<ProbeStrategy> clone() const override { return std::make_unique<HybridAdaptiveStrategy>(*this); }

private:
    FinalistStrategy finalists_;
};

}  // namespace tavrin
