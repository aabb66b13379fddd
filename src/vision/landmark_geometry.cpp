/*
 * Converts landmarks to pixel units first, so that lengths along x and y are comparable, and then
 * measures them or re-expresses them in axes built from the face itself. The functions keep no
 * state.
 */
#include "vision/landmark_geometry.hpp"

#include "core/error.hpp"

#include <Eigen/Geometry>

#include <algorithm>

namespace tavrin {

namespace {

constexpr double kMinFaceScalePx = 5.0;
constexpr double kFloor = 1e-6;

Eigen::Vector3d pixel_point(const MatrixXfR& landmarks, int index, int width, int height) {
    // Depth is scaled by the width because z shares the scale of x.
    return {static_cast<double>(landmarks(index, 0)) * width, static_cast<double>(landmarks(index, 1)) * height,
            static_cast<double>(landmarks(index, 2)) * width};
}

}  // namespace

double face_scale_px(const MatrixXfR& landmarks, int width, int height) {
    return (pixel_point(landmarks, 263, width, height) - pixel_point(landmarks, 33, width, height)).norm();
}

NormalizedLandmarks normalize_landmarks(const MatrixXfR& landmarks, int width, int height) {
    const Eigen::Vector3d left_corner = pixel_point(landmarks, 33, width, height);
    const Eigen::Vector3d right_corner = pixel_point(landmarks, 263, width, height);
    const Eigen::Vector3d origin = (left_corner + right_corner) / 2;
    const Eigen::Vector3d x_axis = right_corner - left_corner;
    const double scale = x_axis.norm();
    // Written as a negation so that a NaN scale throws too.
    if (!(scale >= kMinFaceScalePx)) {
        throw Error("Face scale too small");
    }
    const Eigen::Vector3d unit_x = x_axis / scale;
    Eigen::Vector3d y_axis = pixel_point(landmarks, 152, width, height) - pixel_point(landmarks, 10, width, height);
    // Removing the part along unit_x makes the axes perpendicular even when the forehead-chin line
    // is tilted against the eye line. The floor below avoids dividing by zero if the two are
    // parallel.
    y_axis -= y_axis.dot(unit_x) * unit_x;
    y_axis /= std::max(y_axis.norm(), kFloor);
    const Eigen::Vector3d z_axis = unit_x.cross(y_axis);
    Eigen::Matrix3d basis;  // columns: the face's axes
    basis << unit_x, y_axis, z_axis;

    FacePoints pixels(landmarks.rows(), 3);
    pixels.col(0) = landmarks.col(0).cast<double>() * width;
    pixels.col(1) = landmarks.col(1).cast<double>() * height;
    pixels.col(2) = landmarks.col(2).cast<double>() * width;
    NormalizedLandmarks result;
    // Each row times the basis gives its dot products with the three axes; point 263 therefore
    // lands on (0.5, 0, 0).
    result.points = ((pixels.rowwise() - origin.transpose()) * basis) / scale;
    result.face_scale_px = scale;
    return result;
}

// A ratio, so it does not depend on scale: lid gaps of 6 and 6 over a corner distance of 30 give
// 12 / 60 = 0.2.
double eye_aspect_ratio(const FacePoints& p, const std::array<int, 6>& i) {
    const double vertical = (p.row(i[1]) - p.row(i[5])).norm() + (p.row(i[2]) - p.row(i[4])).norm();
    const double horizontal = (p.row(i[0]) - p.row(i[3])).norm();
    return vertical / std::max(2.0 * horizontal, kFloor);
}

}  // namespace tavrin
