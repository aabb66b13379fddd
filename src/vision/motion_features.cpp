/*
 * Differentiates the tracked points over time by simple differences, and takes their variance over
 * a short sliding history. After a reset the first frame yields positions only, the second adds
 * speed and variance, and the third adds acceleration, provided time steps are given. What is not
 * yet known is NaN.
 */
#include "vision/motion_features.hpp"

#include "contracts/feature_layout.hpp"

#include <limits>

namespace tavrin {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kHistoryFrames = 15;
constexpr int kStatsPerPoint = 6;
}  // namespace

void MotionFeatures::reset() {
    previous_positions_.reset();
    previous_velocities_.reset();
    history_.clear();
}

std::array<double, MotionFeatures::COUNT> MotionFeatures::compute(const FacePoints& points,
                                                                  std::optional<double> dt_s) {
    Positions positions;
    for (std::size_t k = 0; k < TRACKED.size(); ++k) {
        // The matrix has twelve fixed rows, so TRACKED must not hold more entries than that.
        positions.row(static_cast<Eigen::Index>(k)) = points.row(TRACKED[k].landmark);
    }
    std::optional<Positions> velocities;
    if (dt_s && previous_positions_) {
        velocities = (positions - *previous_positions_) / *dt_s;
    }
    std::optional<Positions> accelerations;
    if (dt_s && velocities && previous_velocities_) {
        accelerations = (*velocities - *previous_velocities_) / *dt_s;
    }
    history_.push_back(positions);
    // Trimmed after the push, so the variance covers the current frame and at most fourteen before
    // it.
    if (history_.size() > kHistoryFrames) {
        history_.pop_front();
    }
    Eigen::Matrix<double, 12, 1> variance = Eigen::Matrix<double, 12, 1>::Constant(kNaN);
    if (history_.size() >= 2) {
        Positions sum = Positions::Zero();
        for (const Positions& frame : history_) {
            sum += frame;
        }
        const double n = static_cast<double>(history_.size());
        const Positions mean = sum / n;
        Positions centred_squares = Positions::Zero();
        for (const Positions& frame : history_) {
            centred_squares += (frame - mean).cwiseAbs2();
        }
        // Population variance per axis, averaged over x, y and z: a point seen at x = 0 and x =
        // 0.2, otherwise still, gives 0.01 / 3.
        variance = (centred_squares / n).rowwise().mean();
    }

    std::array<double, COUNT> out{};
    for (int k = 0; k < 12; ++k) {
        double* slot = out.data() + k * kStatsPerPoint;
        slot[0] = positions(k, 0);
        slot[1] = positions(k, 1);
        slot[2] = positions(k, 2);
        slot[3] = velocities ? velocities->row(k).norm() : kNaN;
        slot[4] = accelerations ? accelerations->row(k).norm() : kNaN;
        slot[5] = variance(k);
    }
    previous_positions_ = positions;
    // Stored even when empty: after a frame without a time step, the next one can have speed but
    // no acceleration.
    previous_velocities_ = velocities;
    return out;
}

}  // namespace tavrin
