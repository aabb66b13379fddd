#pragma once

#include <Eigen/Core>

#include <functional>

namespace tavrin::ml {

// f(x, gradient) returns the objective at x and writes its gradient.
using Objective = std::function<double(const Eigen::VectorXd& x, Eigen::VectorXd& gradient)>;

struct QuasiNewtonResult {
    Eigen::VectorXd x;
    double value = 0.0;
    int iterations = 0;
};

// L-BFGS with a strong-Wolfe line search from `start`, for at most `max_iterations` iterations or
// until the gradient norm falls to `gradient_tolerance`. A line search that stalls at rounding
// level ends the run with the best point seen instead of failing.
QuasiNewtonResult minimize_lbfgs(const Objective& objective, const Eigen::VectorXd& start, int max_iterations,
                                 double gradient_tolerance);

}  // namespace tavrin::ml
