#pragma once

#include "contracts/matrix.hpp"

#include <opencv2/core.hpp>

#include <cstdint>

namespace tavrin::testing {

// A frontal 478-point face drawn from a few hand-placed points: the pose points are the
// projection of the generic head model facing the camera, every other point sits on a grid
// inside the face. Positions are in pixels; the result is in fractions of the image size.
struct SyntheticFace {
    double centre_x = 320.0;     // midpoint of the outer eye corners
    double centre_y = 200.0;
    double eye_distance_px = 100.0;
    double eye_aspect = 0.3;     // eye aspect ratio of both eyes
    double gaze_x = 0.0;         // iris offset along the eye, in eye widths
    int points = 478;
    int width = 640;
    int height = 480;

    MatrixXfR landmarks() const;
};

// A smooth random texture of mid brightness (no lighting or blur flags), shifted by
// `shift_x_px` pixels to the right.
cv::Mat textured_frame(int width, int height, double shift_x_px = 0.0);

inline std::int64_t frame_ns(int frame, double fps = 30.0) {
    return 1'000'000'000 + static_cast<std::int64_t>(frame * 1e9 / fps);
}

}  // namespace tavrin::testing
