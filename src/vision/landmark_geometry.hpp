#pragma once

#include "contracts/matrix.hpp"

#include <Eigen/Core>

#include <array>

namespace tavrin {

// Points in a face-centred frame, one row each.
using FacePoints = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;

struct NormalizedLandmarks {
    FacePoints points;
    double face_scale_px = 0.0;  // distance between the outer eye corners in pixels
};

// Landmarks (fractions of the image, z on the scale of x) to a face-centred frame: origin between
// the outer eye corners (33, 263), x along them, y from forehead (10) towards chin (152), in units
// of the corner distance. Throws tavrin::Error("Face scale too small") below 5 pixels.
NormalizedLandmarks normalize_landmarks(const MatrixXfR& landmarks, int width, int height);

// Outer-eye-corner distance in pixels, without normalising.
double face_scale_px(const MatrixXfR& landmarks, int width, int height);

// (|b - f| + |c - e|) / max(2 |a - d|, 1e-6) for the six points (a, b, c, d, e, f).
double eye_aspect_ratio(const FacePoints& points, const std::array<int, 6>& indices);

inline constexpr std::array<int, 6> LEFT_EYE_EAR_POINTS = {33, 160, 158, 133, 153, 144};
inline constexpr std::array<int, 6> RIGHT_EYE_EAR_POINTS = {362, 385, 387, 263, 373, 380};

}  // namespace tavrin
