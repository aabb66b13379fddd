#pragma once

#include "inference/search_engine.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace tavrin {

class Vocabulary;

// The engine a strategy name runs on, with the given seed and probe budget and every other
// setting at its default: "verified" the verified search, "field" the field search, any other
// name the Bayesian engine with that strategy (an unknown name fails there).
std::unique_ptr<SearchEngine> create_engine(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& strategy,
                                            std::uint64_t seed, int max_probes);

}  // namespace tavrin
