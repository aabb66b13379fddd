/*
 * Builds test input without a camera: a landmark set computed from a few face parameters, and a
 * textured image with a chosen sideways shift. The landmarks start as a flat grid in face units,
 * get named points overwritten, are scaled to pixels, and then have six points replaced by a
 * projected head model. Division by the image size comes last.
 */
#include "synthetic_face.hpp"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace tavrin::testing {

MatrixXfR SyntheticFace::landmarks() const {
    // Face units: outer eye corners at x = -0.5 and +0.5, y down from the eye line.
    MatrixXfR face(points, 3);
    for (int i = 0; i < points; ++i) {
        // Fills 22 columns row by row, x from -0.7 to 0.7 and y from -0.45 to 0.9; index 23 is
        // column 1, row 1, at about (-0.633, -0.386).
        face(i, 0) = static_cast<float>(-0.7 + 1.4 * (i % 22) / 21.0);
        face(i, 1) = static_cast<float>(-0.45 + 1.35 * (i / 22) / 21.0);
        face(i, 2) = 0.0f;
    }
    auto put = [&](int index, double x, double y) {
        // A smaller `points` leaves out the higher indices, such as the irises from 468 on.
        if (index < points) {
            face(index, 0) = static_cast<float>(x);
            face(index, 1) = static_cast<float>(y);
        }
    };
    // Eyes: outer corners at +-0.5, inner at +-0.08 (eye width 0.42); lids +-h about the eye line.
    const double h = eye_aspect * 0.84 / 4;
    put(33, -0.5, 0); put(133, -0.08, 0); put(159, -0.29, -h); put(145, -0.29, h);
    put(160, -0.4, -h); put(158, -0.18, -h); put(153, -0.18, h); put(144, -0.4, h);
    put(362, 0.08, 0); put(263, 0.5, 0); put(386, 0.29, -h); put(374, 0.29, h);
    put(385, 0.18, -h); put(387, 0.4, -h); put(373, 0.4, h); put(380, 0.18, h);
    for (int first : {468, 473}) {
        const double cx = (first == 468 ? -0.29 : 0.29) + gaze_x * 0.42;
        put(first, cx, 0);
        put(first + 1, cx + 0.05, 0); put(first + 2, cx, -0.05); put(first + 3, cx - 0.05, 0); put(first + 4, cx, 0.05);
    }
    put(10, 0, -0.45); put(13, 0, 0.69); put(14, 0, 0.74); put(0, 0, 0.62); put(17, 0, 0.84);
    put(105, -0.3, -0.25); put(334, 0.3, -0.25);
    put(234, -0.85, 0.3); put(454, 0.85, 0.3); put(93, -0.8, 0.5); put(323, 0.8, 0.5);

    MatrixXfR pixels = face;
    pixels.col(0) = (face.col(0).array() * eye_distance_px + centre_x).matrix();
    pixels.col(1) = (face.col(1).array() * eye_distance_px + centre_y).matrix();
    pixels.col(2) = face.col(2) * static_cast<float>(eye_distance_px);

    // The six pose points: the generic head model projected facing the camera, placed so its
    // eye corners land on (+-0.5, 0) of this face.
    const std::vector<cv::Point3d> model = {{0, 0, 0},       {0, 330, 65},    {-225, -170, 135},
                                            {225, -170, 135}, {-150, 150, 125}, {150, 150, 125}};
    // Entry k pairs with `model[k]`, so both lists must keep the same order. The largest index is
    // 291, so `points` must be at least 292.
    const int pose_points[6] = {1, 152, 33, 263, 61, 291};
    // The eye corners are 450 model units apart at z 135 and the focal length is `width`; the
    // defaults put them 640 * 450 / 100 = 2880 away, so `depth` is 2745.
    const double depth = width * 450.0 / eye_distance_px - 135.0;  // eye corners eye_distance apart
    const double shift_x = (centre_x - width / 2.0) * (depth + 135.0) / width;
    // The 170 cancels the eye corners' y of -170, so the eye line, not the model's origin, lands
    // on `centre_y`.
    const double shift_y = (centre_y - height / 2.0) * (depth + 135.0) / width + 170.0;
    const cv::Matx33d camera(width, 0, width / 2.0, 0, width, height / 2.0, 0, 0, 1);
    std::vector<cv::Point2d> projected;
    cv::projectPoints(model, cv::Vec3d(0, 0, 0), cv::Vec3d(shift_x, shift_y, depth), camera, cv::noArray(), projected);
    for (int k = 0; k < 6; ++k) {
        pixels(pose_points[k], 0) = static_cast<float>(projected[k].x);
        pixels(pose_points[k], 1) = static_cast<float>(projected[k].y);
    }

    MatrixXfR landmarks = pixels;
    landmarks.col(0) /= static_cast<float>(width);
    landmarks.col(1) /= static_cast<float>(height);
    landmarks.col(2) /= static_cast<float>(width);
    return landmarks;
}

cv::Mat textured_frame(int width, int height, double shift_x_px) {
    cv::Mat noise(height, width, CV_8UC1);
    // The fixed seed gives the same texture on every call of one size, so two frames differ only
    // by their shift.
    cv::RNG rng(12345);
    rng.fill(noise, cv::RNG::UNIFORM, 40, 216);
    cv::Mat smooth;
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.0);
    // Blurring flattens the contrast, so the range is stretched again to 30..226.
    cv::normalize(smooth, smooth, 30, 226, cv::NORM_MINMAX);
    cv::Mat shifted;
    const cv::Matx23d shift(1, 0, shift_x_px, 0, 1, 0);
    cv::warpAffine(smooth, shifted, shift, smooth.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    cv::Mat bgr;
    cv::cvtColor(shifted, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

}  // namespace tavrin::testing
