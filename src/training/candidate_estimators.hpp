#pragma once

#include "ml/estimator.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrin {

// One candidate classifier of the trainer: an unfitted pipeline and the input it reads.
struct CandidateEstimator {
    std::string name;
    std::string input;  // "vector" or "temporal"
    std::unique_ptr<ml::Classifier> pipeline;
};

// The candidates in selection order (ties go to the earlier one): "logistic", "lda", "forest",
// "mlp" on the summary vector, then "temporal" and "multiscale_temporal" on the resampled series.
std::vector<CandidateEstimator> estimators(std::uint64_t seed);

// The "logistic" candidate alone: the fixed baseline of nulls, evaluation and ablations.
std::unique_ptr<ml::Classifier> logistic_candidate(std::uint64_t seed);

}  // namespace tavrin
