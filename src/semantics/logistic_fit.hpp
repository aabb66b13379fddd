#pragma once

#include <optional>
#include <span>

namespace tavrin {

struct LogisticFit {
    double slope = 0.0;
    double intercept = 0.0;
};

// One-feature logistic regression of 0/1 labels on x: summed log-loss plus half the squared slope
// divided by `inverse_strength` (the intercept is not penalised), minimised by L-BFGS with at most
// `max_iterations` iterations. Empty when the optimiser fails.
std::optional<LogisticFit> fit_logistic_one_feature(std::span<const double> x, std::span<const double> labels,
                                                    double inverse_strength, int max_iterations);

}  // namespace tavrin
