#pragma once

#include "contracts/matrix.hpp"

#include <array>

namespace tavrin {

// Head pose from six landmarks by a perspective-n-point fit to a generic face model (focal
// length = image width, principal point at the centre): pitch, yaw, roll in degrees, then the
// translation divided by 1000 (head_tx, head_ty, head_tz_proxy). All NaN when the fit fails or
// puts the head behind the camera. OpenCV errors from the solver propagate.
std::array<double, 6> head_pose(const MatrixXfR& landmarks, int width, int height);

}  // namespace tavrin
