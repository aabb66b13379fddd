#pragma once

#include "contracts/matrix.hpp"

#include <opencv2/core/types.hpp>

#include <array>

namespace tavrin {

// Points of the face mesh proper; the refined iris points follow them in a landmark matrix.
inline constexpr int kFaceMeshPoints = 468;

// A detected face before landmarks: score, box and six key points in pixels (the subject's
// right eye, left eye, nose tip, mouth, right ear, left ear).
struct FaceDetection {
    float score = 0.0f;
    cv::Rect2f box;
    std::array<cv::Point2f, 6> keypoints{};
};

// The rotated square of the image that the mesh model sees: centre and side in pixels, rotation
// in radians (positive turns the crop clockwise on screen).
struct RotatedRoi {
    float centre_x = 0.0f;
    float centre_y = 0.0f;
    float size = 0.0f;
    float rotation = 0.0f;
};

// Square 1.5 times the detection box, turned so the eyes are level.
RotatedRoi roi_from_detection(const FaceDetection& detection);

// The same square around the 468 mesh points of landmarks (fractions of the image size), for
// tracking into the next frame.
RotatedRoi roi_from_landmarks(const MatrixXfR& landmarks, int width, int height);

// Intersection over union of the two squares' upright bounding boxes.
float roi_overlap(const RotatedRoi& a, const RotatedRoi& b);

// Whether the centre of `inner` lies inside the square `outer`.
bool centre_inside(const RotatedRoi& inner, const RotatedRoi& outer);

// The crop to track with next: `kept` while no corner of the face's own square `measured` lies
// farther from its place in `kept` than a small share of the side, else `measured`. A still face is
// then read through one crop every frame: rebuilt from its own landmarks, the crop would flip
// between nearby squares and turn the model's answer to each into motion.
RotatedRoi steady_roi(const RotatedRoi& kept, const RotatedRoi& measured);

}  // namespace tavrin
