/*
 * Turns one frame's face points and grey image into a fixed array of eye, blink, gaze, mouth and
 * brow values. compute measures the frame and passes the eye openness to update_blink and the gaze
 * to update_gaze, which compare them with state kept from earlier frames. Frames must therefore
 * arrive in capture order, and reset belongs between unrelated sequences. NaN marks gaze,
 * brightness or timing values that could not be measured.
 */
#include "vision/eye_features.hpp"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Lower limit for divisors, so coinciding points do not divide by zero.
constexpr double kFloor = 1e-6;
constexpr double kClosedEar = 0.15;
constexpr std::size_t kHistoryFrames = 15;
constexpr int kEyeBoxMarginPx = 2;

struct EyePoints {
    int corner_first, corner_second, upper_lid, lower_lid, iris_centre;
};
constexpr EyePoints kLeftEye{33, 133, 159, 145, 468};
constexpr EyePoints kRightEye{362, 263, 386, 374, 473};

// The enumerators are indexes into the output array, so moving or inserting one shifts the values
// for whoever reads the array by position.
enum Slot {
    kLeftEar, kRightEar, kEarAsymmetry, kBlinkProbability, kBlinkOnset, kBlinkDuration, kBlinkInterval,
    kLeftGazeX, kLeftGazeY, kRightGazeX, kRightGazeY, kGazeVelocity, kGazeAcceleration, kFixationVariance,
    kIrisLeft, kIrisRight, kLeftBrightness, kRightBrightness, kMouthOpening, kLipCompression, kMouthWidth,
    kLeftBrowHeight, kRightBrowHeight,
};

struct Gaze {
    double x = kNaN, y = kNaN, iris_size = kNaN;
};

Gaze eye_gaze(const FacePoints& p, const EyePoints& eye) {
    // The iris centre is followed by its four ring points, so the left eye needs 473 rows and the
    // right eye 478. With fewer, the gaze stays NaN.
    if (p.rows() < eye.iris_centre + 5) {
        return {};
    }
    const Eigen::RowVector3d c1 = p.row(eye.corner_first);
    const Eigen::RowVector3d c2 = p.row(eye.corner_second);
    const Eigen::RowVector3d across = c2 - c1;
    const double width = std::max(across.norm(), kFloor);
    const Eigen::RowVector3d x_axis = across / width;
    const Eigen::RowVector3d down = p.row(eye.lower_lid) - p.row(eye.upper_lid);
    const Eigen::RowVector3d y_axis = down / std::max(down.norm(), kFloor);
    const Eigen::RowVector3d iris = p.row(eye.iris_centre);
    const Eigen::RowVector3d relative = iris - (c1 + c2) / 2;
    double ring = 0.0;
    for (int k = 1; k <= 4; ++k) {
        ring += (p.row(eye.iris_centre + k) - iris).norm();
    }
    // All three values are divided by the eye width, which cancels the scale of the face. With a
    // width of 30, an iris 3 units along the corner axis from the midpoint gives x = 0.1, and a
    // mean ring radius of 5 gives a size of 0.33. The lid axis supplies only a direction, so a
    // narrowing lid gap does not stretch y.
    return {relative.dot(x_axis) / width, relative.dot(y_axis) / width, 2.0 * (ring / 4) / width};
}

double eye_brightness(const Eigen::MatrixX2d& px, const EyePoints& eye, const cv::Mat& gray) {
    const int indices[4] = {eye.corner_first, eye.corner_second, eye.upper_lid, eye.lower_lid};
    double x_min = px(indices[0], 0), x_max = x_min, y_min = px(indices[0], 1), y_max = y_min;
    for (int i : indices) {
        x_min = std::min(x_min, px(i, 0));
        x_max = std::max(x_max, px(i, 0));
        y_min = std::min(y_min, px(i, 1));
        y_max = std::max(y_max, px(i, 1));
    }
    // Clipped while still real numbers, so far-off points cannot overflow the conversion.
    const auto clip = [](double v, int high) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(high))); };
    // The box is rounded outwards and its upper edge is exclusive: x from 100.4 to 130.2 covers
    // columns 98 to 132.
    const int x0 = clip(std::floor(x_min - kEyeBoxMarginPx), gray.cols);
    const int y0 = clip(std::floor(y_min - kEyeBoxMarginPx), gray.rows);
    const int x1 = clip(std::ceil(x_max + kEyeBoxMarginPx), gray.cols);
    const int y1 = clip(std::ceil(y_max + kEyeBoxMarginPx), gray.rows);
    // An eye wholly outside the image has both edges clipped to the same border, which leaves no
    // pixels to average.
    if (x1 <= x0 || y1 <= y0) {
        return kNaN;
    }
    return cv::mean(gray(cv::Rect(x0, y0, x1 - x0, y1 - y0)))[0] / 255.0;
}

double distance(const FacePoints& p, int a, int b) {
    return (p.row(a) - p.row(b)).norm();
}

}  // namespace

void EyeFeatures::reset() {
    *this = EyeFeatures();
}

// A blink starts on the first closed frame and ends on the first open one. Onset is 1 on the
// starting frame only, and the interval runs from onset to onset, so it is NaN until the second
// blink.
void EyeFeatures::update_blink(double min_ear, std::int64_t capture_ns, std::array<double, COUNT>& out) {
    const bool closed = min_ear < kClosedEar;
    out[kBlinkOnset] = 0.0;
    if (closed && !blink_start_ns_) {
        blink_start_ns_ = capture_ns;
        out[kBlinkOnset] = 1.0;
        if (last_blink_start_ns_) {
            last_blink_interval_s_ = static_cast<double>(capture_ns - *last_blink_start_ns_) / 1e9;
            has_blink_interval_ = true;
        }
        last_blink_start_ns_ = capture_ns;
    } else if (!closed && blink_start_ns_) {
        last_blink_duration_s_ = static_cast<double>(capture_ns - *blink_start_ns_) / 1e9;
        blink_start_ns_.reset();
    }
    // The duration grows while the eye is closed, then holds the finished blink's length: closed
    // at 2.00 s and open at 2.15 s leaves 0.15.
    out[kBlinkDuration] =
        blink_start_ns_ ? static_cast<double>(capture_ns - *blink_start_ns_) / 1e9 : last_blink_duration_s_;
    out[kBlinkInterval] = has_blink_interval_ ? last_blink_interval_s_ : kNaN;
}

void EyeFeatures::update_gaze(const Eigen::Vector4d& gaze, std::optional<double> dt_s,
                              std::array<double, COUNT>& out) {
    // A move of 0.02 in 0.04 s is a speed of 0.5. Acceleration needs a finite speed on the
    // previous frame as well, so it appears on the third frame at the earliest.
    const double speed = dt_s && previous_gaze_ ? (gaze - *previous_gaze_).norm() / *dt_s : kNaN;
    out[kGazeVelocity] = speed;
    out[kGazeAcceleration] = dt_s && std::isfinite(speed) && std::isfinite(previous_gaze_speed_)
                                 ? std::abs(speed - previous_gaze_speed_) / *dt_s
                                 : kNaN;
    // Stored even when NaN, so that the next frame is not compared with an older speed.
    previous_gaze_speed_ = speed;
    previous_gaze_ = gaze;
    gaze_history_.push_back(gaze);
    if (gaze_history_.size() > kHistoryFrames) {
        gaze_history_.pop_front();
    }
    if (gaze_history_.size() < 2) {
        out[kFixationVariance] = kNaN;
        return;
    }
    Eigen::Matrix<double, Eigen::Dynamic, 4> history(static_cast<Eigen::Index>(gaze_history_.size()), 4);
    for (std::size_t k = 0; k < gaze_history_.size(); ++k) {
        history.row(static_cast<Eigen::Index>(k)) = gaze_history_[k].transpose();
    }
    const Eigen::RowVector4d centred_mean = history.colwise().mean();
    const Eigen::RowVector4d variance =
        (history.rowwise() - centred_mean).array().square().colwise().mean().matrix();
    // Averages the variance of the four gaze components over up to 15 frames. Two frames that
    // differ by 0.02 in one component give 0.0001 / 4 = 0.000025. A NaN gaze keeps the result NaN
    // until it leaves the history.
    out[kFixationVariance] = variance.mean();
}

std::array<double, EyeFeatures::COUNT> EyeFeatures::compute(const FacePoints& p, const Eigen::MatrixX2d& pixels,
                                                            const cv::Mat& gray, std::int64_t capture_ns,
                                                            std::optional<double> dt_s) {
    std::array<double, COUNT> out{};
    const double left = eye_aspect_ratio(p, LEFT_EYE_EAR_POINTS);
    const double right = eye_aspect_ratio(p, RIGHT_EYE_EAR_POINTS);
    const double min_ear = std::min(left, right);
    out[kLeftEar] = left;
    out[kRightEar] = right;
    out[kEarAsymmetry] = left - right;
    // Falls linearly with openness: 0.22 or more gives 0, 0.16 gives 0.5, and 0.10 or less gives
    // 1. It is separate from the kClosedEar threshold that times blinks.
    out[kBlinkProbability] = std::clamp((0.22 - min_ear) / 0.12, 0.0, 1.0);
    update_blink(min_ear, capture_ns, out);

    const Gaze left_gaze = eye_gaze(p, kLeftEye);
    const Gaze right_gaze = eye_gaze(p, kRightEye);
    out[kLeftGazeX] = left_gaze.x;
    out[kLeftGazeY] = left_gaze.y;
    out[kRightGazeX] = right_gaze.x;
    out[kRightGazeY] = right_gaze.y;
    out[kIrisLeft] = left_gaze.iris_size;
    out[kIrisRight] = right_gaze.iris_size;
    update_gaze(Eigen::Vector4d(left_gaze.x, left_gaze.y, right_gaze.x, right_gaze.y), dt_s, out);

    // Brightness needs the points in the pixel coordinates of gray, while the other measurements
    // use p.
    out[kLeftBrightness] = eye_brightness(pixels, kLeftEye, gray);
    out[kRightBrightness] = eye_brightness(pixels, kRightEye, gray);
    // Mouth and brow values are plain distances in the units of p; unlike the gaze, they are not
    // divided by the eye width here.
    out[kMouthOpening] = distance(p, 13, 14);
    out[kLipCompression] = distance(p, 0, 13) + distance(p, 14, 17);
    out[kMouthWidth] = distance(p, 61, 291);
    out[kLeftBrowHeight] = distance(p, 105, 159);
    out[kRightBrowHeight] = distance(p, 334, 386);
    return out;
}

}  // namespace tavrin
