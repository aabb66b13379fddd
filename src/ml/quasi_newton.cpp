#include "ml/quasi_newton.hpp"

#include <LBFGS.h>

#include <limits>
#include <stdexcept>

namespace tavrin::ml {
namespace {

// Remembers the lowest point the solver evaluated, so an aborted line search loses nothing.
struct TrackedObjective {
    const Objective& objective;
    Eigen::VectorXd best_x;
    double best_value = std::numeric_limits<double>::infinity();
    int evaluations = 0;

    double operator()(const Eigen::VectorXd& x, Eigen::VectorXd& gradient) {
        const double value = objective(x, gradient);
        ++evaluations;
        if (value < best_value) {
            best_value = value;
            best_x = x;
        }
        return value;
    }
};

}  // namespace

QuasiNewtonResult minimize_lbfgs(const Objective& objective, const Eigen::VectorXd& start, int max_iterations,
                                 double gradient_tolerance) {
    LBFGSpp::LBFGSParam<double> param;
    param.m = 10;
    param.epsilon = gradient_tolerance;
    param.epsilon_rel = 0.0;
    param.max_iterations = max_iterations;
    param.max_linesearch = 50;
    param.linesearch = LBFGSpp::LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE;
    LBFGSpp::LBFGSSolver<double, LBFGSpp::LineSearchNocedalWright> solver(param);

    TrackedObjective tracked{objective, start};
    Eigen::VectorXd x = start;
    double value = 0.0;
    int iterations = 0;
    try {
        iterations = solver.minimize(tracked, x, value);
    } catch (const std::runtime_error&) {
        // The line search cannot improve further at this precision: keep the best point.
    } catch (const std::logic_error&) {
        // A non-descent direction from accumulated rounding: same.
    }
    QuasiNewtonResult result;
    result.x = tracked.best_x;
    result.value = tracked.best_value;
    result.iterations = iterations;
    return result;
}

}  // namespace tavrin::ml
