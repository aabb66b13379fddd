/*
 * Geometry of the rotated square through which a face is read. A square is built from a detection
 * or from the landmarks of a previous reading, compared with other squares to tell faces apart,
 * and held still while the face barely moves. The functions keep no state; they work in image
 * pixels with y pointing down, and landmarks are scaled from fractions to pixels before anything
 * is measured.
 */
#include "vision/face_roi.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tavrin {

namespace {

constexpr float kRoiScale = 1.5f;
constexpr int kRightEyeOuter = 33;  // the subject's right eye, image left
constexpr int kLeftEyeOuter = 263;
// A crop moves once a corner would move by this share of its side (1.6 degrees of turn alone).
// Rebuilding the crop from the landmarks of a still face moves its corners by up to about 0.7 %.
constexpr float kSteadyCornerShift = 0.02f;

// Maps an angle into [-pi, pi): 3.5 becomes 3.5 - 6.283 = -2.783, and pi itself becomes -pi.
float wrap_radians(float angle) {
    const float turn = 2.0f * std::numbers::pi_v<float>;
    return angle - turn * std::floor((angle + std::numbers::pi_v<float>) / turn);
}

// Rotation that brings the line from `first` to `second` level.
float level_rotation(cv::Point2f first, cv::Point2f second) {
    // The inner minus turns image y upwards for atan2, the outer one makes clockwise on screen
    // positive. A second point 10 right and 10 below the first gives +pi/4; two equal points give
    // 0.
    return wrap_radians(-std::atan2(-(second.y - first.y), second.x - first.x));
}

// Corners in the crop's own order: top left, top right, bottom right, bottom left. steady_roi
// pairs them by index, so a turned square is compared corner by corner.
std::array<cv::Point2f, 4> corners(const RotatedRoi& roi) {
    const float c = std::cos(roi.rotation) * roi.size / 2;
    const float s = std::sin(roi.rotation) * roi.size / 2;
    const cv::Point2f centre(roi.centre_x, roi.centre_y);
    const cv::Point2f along(c, s);    // half the top edge
    const cv::Point2f down(-s, c);    // half the left edge
    return {centre - along - down, centre + along - down, centre + along + down, centre - along + down};
}

cv::Rect2f upright_box(const RotatedRoi& roi) {
    // A side of 100 keeps an extent of 100 when upright and grows to about 141 at 45 degrees.
    const float half_extent = roi.size * (std::abs(std::cos(roi.rotation)) + std::abs(std::sin(roi.rotation))) / 2;
    return {roi.centre_x - half_extent, roi.centre_y - half_extent, 2 * half_extent, 2 * half_extent};
}

}  // namespace

RotatedRoi roi_from_detection(const FaceDetection& detection) {
    RotatedRoi roi;
    roi.centre_x = detection.box.x + detection.box.width / 2;
    roi.centre_y = detection.box.y + detection.box.height / 2;
    roi.rotation = level_rotation(detection.keypoints[0], detection.keypoints[1]);
    roi.size = std::max(detection.box.width, detection.box.height) * kRoiScale;
    return roi;
}

RotatedRoi roi_from_landmarks(const MatrixXfR& landmarks, int width, int height) {
    // Leaves out the iris rows that follow the mesh.
    const auto mesh = landmarks.topRows(std::min<Eigen::Index>(kFaceMeshPoints, landmarks.rows()));
    const float x_min = mesh.col(0).minCoeff() * width;
    const float x_max = mesh.col(0).maxCoeff() * width;
    const float y_min = mesh.col(1).minCoeff() * height;
    const float y_max = mesh.col(1).maxCoeff() * height;
    RotatedRoi roi;
    roi.centre_x = (x_min + x_max) / 2;
    roi.centre_y = (y_min + y_max) / 2;
    roi.size = std::max(x_max - x_min, y_max - y_min) * kRoiScale;
    // The angle is measured in pixels, because fractions distort it on an image that is not
    // square: a step of (0.1, 0.1) at 640 x 480 is (64, 48), about 37 degrees and not 45.
    roi.rotation = level_rotation({landmarks(kRightEyeOuter, 0) * width, landmarks(kRightEyeOuter, 1) * height},
                                  {landmarks(kLeftEyeOuter, 0) * width, landmarks(kLeftEyeOuter, 1) * height});
    return roi;
}

// Rotation enters only through the upright boxes, so equal centres and sides do not guarantee 1:
// squares of side 100 at 0 and 45 degrees give 10000 / 20000 = 0.5.
float roi_overlap(const RotatedRoi& a, const RotatedRoi& b) {
    const cv::Rect2f box_a = upright_box(a);
    const cv::Rect2f box_b = upright_box(b);
    const float shared = (box_a & box_b).area();
    const float joined = box_a.area() + box_b.area() - shared;
    return joined > 0 ? shared / joined : 0.0f;
}

// Not symmetric: a small square's centre can lie in a large one while the reverse fails. A centre
// exactly on the edge counts as inside.
bool centre_inside(const RotatedRoi& inner, const RotatedRoi& outer) {
    // The offset in the square's own axes.
    const float dx = inner.centre_x - outer.centre_x;
    const float dy = inner.centre_y - outer.centre_y;
    const float c = std::cos(outer.rotation);
    const float s = std::sin(outer.rotation);
    const float half = outer.size / 2;
    return std::abs(c * dx + s * dy) <= half && std::abs(-s * dx + c * dy) <= half;
}

RotatedRoi steady_roi(const RotatedRoi& kept, const RotatedRoi& measured) {
    const auto from = corners(kept);
    const auto to = corners(measured);
    float largest_shift = 0.0f;
    for (std::size_t k = 0; k < from.size(); ++k) {
        largest_shift = std::max(largest_shift, static_cast<float>(cv::norm(to[k] - from[k])));
    }
    // Returning the old square unchanged keeps the reference fixed, so slow drift adds up until it
    // counts. With side 200 the limit is 4 pixels: a shift of 3 is ignored, another 3 makes 6 and
    // the measured square takes over.
    return largest_shift <= kSteadyCornerShift * kept.size ? kept : measured;
}

}  // namespace tavrin
