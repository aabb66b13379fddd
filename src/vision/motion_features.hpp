#pragma once

#include "vision/landmark_geometry.hpp"

#include <array>
#include <deque>
#include <optional>

namespace tavrin {

// Position, speed, acceleration and recent variance of the TRACKED points (MOTION_NAMES order).
class MotionFeatures {
public:
    static constexpr int COUNT = 72;

    void reset();
    std::array<double, COUNT> compute(const FacePoints& points, std::optional<double> dt_s);

private:
    using Positions = Eigen::Matrix<double, 12, 3, Eigen::RowMajor>;
    std::optional<Positions> previous_positions_;
    std::optional<Positions> previous_velocities_;
    std::deque<Positions> history_;
};

}  // namespace tavrin
