#pragma once

#include "contracts/matrix.hpp"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

namespace tavrin::testing {

// Where the fixture photograph lies in a synthetic camera frame: turned by `degrees` (counter-
// clockwise on screen) and scaled about the middle of its face, which lands on `face_x`, `face_y`.
struct PhotoPose {
    double scale = 1.0;
    double degrees = 0.0;
    double face_x = 320.0;
    double face_y = 220.0;
    int width = 640;
    int height = 480;

    // Photograph pixels to frame pixels (pixel centres on integers, as OpenCV's warps use them).
    cv::Matx23d transform() const;
};

// The photograph placed by `pose` on a mid-grey frame.
cv::Mat photo_frame(const cv::Mat& photo, const PhotoPose& pose);

// Landmarks found in a frame of pose `from`, moved to where the same face points lie in a frame
// of pose `to` (x, y as fractions of each frame's size; z unchanged).
MatrixXfR move_landmarks(const MatrixXfR& landmarks, const PhotoPose& from, const PhotoPose& to);

// Drawings that the landmark model alone reads as a face but the face detector does not, drawn
// over `frame` centred on `centre`: a big-eyed cartoon smiley and a plain grey disc.
void draw_smiley(cv::Mat& frame, cv::Point centre, int radius);
void draw_disc(cv::Mat& frame, cv::Point centre, int radius);

// Median and largest distance in pixels between corresponding points of two landmark sets of
// one frame size.
struct PointDistances {
    double median = 0.0;
    double max = 0.0;
};
PointDistances point_distances(const MatrixXfR& a, const MatrixXfR& b, int width, int height);

}  // namespace tavrin::testing
