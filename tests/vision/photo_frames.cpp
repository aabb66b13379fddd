/*
 * Places a photograph in synthetic frames, carries landmarks from one such frame to another, draws
 * decoy shapes and measures how far two landmark sets lie apart. `photo_frame` and
 * `move_landmarks` both take their geometry from `PhotoPose::transform`, so pixels and landmarks
 * stay in step when a pose changes.
 */
#include "photo_frames.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrin::testing {

namespace {

// The middle of the face in the 512 x 512 photograph (between the eyes, measured by hand).
const cv::Point2f kPhotoFaceCentre(230.0f, 120.0f);

cv::Matx33d homogeneous(const cv::Matx23d& affine) {
    return {affine(0, 0), affine(0, 1), affine(0, 2), affine(1, 0), affine(1, 1), affine(1, 2), 0, 0, 1};
}

}  // namespace

cv::Matx23d PhotoPose::transform() const {
    // The rotation leaves the face centre where it is, so adding the difference afterwards lands
    // it exactly on `face_x`, `face_y`: +90 and +100 for the default pose.
    cv::Matx23d affine = cv::getRotationMatrix2D(kPhotoFaceCentre, degrees, scale);
    affine(0, 2) += face_x - kPhotoFaceCentre.x;
    affine(1, 2) += face_y - kPhotoFaceCentre.y;
    return affine;
}

cv::Mat photo_frame(const cv::Mat& photo, const PhotoPose& pose) {
    cv::Mat frame;
    // `warpAffine` takes the photograph-to-frame matrix and inverts it itself, so `transform()`
    // must stay a forward mapping.
    cv::warpAffine(photo, frame, pose.transform(), cv::Size(pose.width, pose.height), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(110));
    return frame;
}

MatrixXfR move_landmarks(const MatrixXfR& landmarks, const PhotoPose& from, const PhotoPose& to) {
    // Goes back from the `from` frame to the photograph, then on to the `to` frame; the inverse
    // needs a non-zero `from.scale`.
    const cv::Matx33d step = homogeneous(to.transform()) * homogeneous(from.transform()).inv();
    MatrixXfR moved = landmarks;
    for (Eigen::Index i = 0; i < landmarks.rows(); ++i) {
        // Landmarks are continuous coordinates: a pixel's centre lies half a pixel in.
        const double x = landmarks(i, 0) * from.width - 0.5;
        const double y = landmarks(i, 1) * from.height - 0.5;
        moved(i, 0) = static_cast<float>((step(0, 0) * x + step(0, 1) * y + step(0, 2) + 0.5) / to.width);
        moved(i, 1) = static_cast<float>((step(1, 0) * x + step(1, 1) * y + step(1, 2) + 0.5) / to.height);
    }
    return moved;
}

// Proportions use integer arithmetic, multiplying before dividing: radius 70 puts the eyes 25
// across and 15 up, with whites of 14 and pupils of 6.
void draw_smiley(cv::Mat& frame, cv::Point centre, int radius) {
    const cv::Scalar yellow(0, 220, 255);
    const cv::Scalar white(255, 255, 255);
    const cv::Scalar black(0, 0, 0);
    cv::circle(frame, centre, radius, yellow, cv::FILLED);
    const int eye_dx = radius * 5 / 14;
    const int eye_dy = radius * 3 / 14;
    for (int side : {-1, 1}) {
        const cv::Point eye = centre + cv::Point(side * eye_dx, -eye_dy);
        cv::circle(frame, eye, radius / 5, white, cv::FILLED);
        cv::circle(frame, eye, radius * 3 / 35, black, cv::FILLED);
    }
    cv::ellipse(frame, centre + cv::Point(0, eye_dy), cv::Size(radius / 2, radius * 11 / 35), 0, 0, 180,
                cv::Scalar(0, 0, 160), cv::FILLED);
}

void draw_disc(cv::Mat& frame, cv::Point centre, int radius) {
    cv::circle(frame, centre, radius, cv::Scalar::all(128), cv::FILLED);
}

PointDistances point_distances(const MatrixXfR& a, const MatrixXfR& b, int width, int height) {
    std::vector<double> distances;
    for (Eigen::Index i = 0; i < std::min(a.rows(), b.rows()); ++i) {
        distances.push_back(std::hypot((a(i, 0) - b(i, 0)) * width, (a(i, 1) - b(i, 1)) * height));
    }
    // Sorting puts the largest last and the median in the middle; an even count takes the upper
    // middle, so four distances give the third smallest.
    std::sort(distances.begin(), distances.end());
    return {distances[distances.size() / 2], distances.back()};
}

}  // namespace tavrin::testing
