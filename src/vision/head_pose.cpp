/*
 * Fits six landmarks in two stages, a closed-form EPnP estimate and then an iterative refinement,
 * and splits the resulting rotation into angles.
 */
#include "vision/head_pose.hpp"

#include <opencv2/calib3d.hpp>

#include <limits>

namespace tavrin {

std::array<double, 6> head_pose(const MatrixXfR& landmarks, int width, int height) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // The order must match model_points entry by entry. The model has point 1 as its origin, with
    // x to the image's right and y downwards.
    static const int kLandmarks[6] = {1, 152, 33, 263, 61, 291};
    const std::vector<cv::Point3d> model_points = {{0, 0, 0},       {0, 330, 65},    {-225, -170, 135},
                                                   {225, -170, 135}, {-150, 150, 125}, {150, 150, 125}};
    std::vector<cv::Point2d> image_points;
    for (int index : kLandmarks) {
        image_points.emplace_back(static_cast<double>(landmarks(index, 0)) * width,
                                  static_cast<double>(landmarks(index, 1)) * height);
    }
    const cv::Matx33d camera(width, 0, width / 2.0, 0, width, height / 2.0, 0, 0, 1);
    const cv::Mat no_distortion = cv::Mat::zeros(4, 1, CV_64F);
    cv::Mat rotation;
    cv::Mat translation;
    const bool solved = cv::solvePnP(model_points, image_points, camera, no_distortion, rotation, translation, false,
                                     cv::SOLVEPNP_EPNP);
    // The negated comparison also rejects a NaN depth. Checking here means the refinement starts
    // from a pose in front of the camera.
    if (!solved || !(translation.at<double>(2) > 0)) {
        return {nan, nan, nan, nan, nan, nan};
    }
    // Updates rotation and translation in place, starting from the EPnP values.
    cv::solvePnPRefineLM(model_points, image_points, camera, no_distortion, rotation, translation);
    cv::Matx33d rotation_matrix;
    cv::Rodrigues(rotation, rotation_matrix);
    cv::Matx33d upper;
    cv::Matx33d orthogonal;
    // RQDecomp3x3 returns the Euler angles about x, y and z already in degrees.
    const cv::Vec3d angles = cv::RQDecomp3x3(rotation_matrix, upper, orthogonal);
    return {angles[0], angles[1], angles[2], translation.at<double>(0) / 1000, translation.at<double>(1) / 1000,
            translation.at<double>(2) / 1000};
}

}  // namespace tavrin
