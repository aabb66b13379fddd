#pragma once

#include "contracts/matrix.hpp"
#include "vision/face_detector.hpp"
#include "vision/face_mesh_model.hpp"
#include "vision/face_roi.hpp"

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <memory>
#include <vector>

namespace tavrin {

struct FaceTrackerOptions {
    bool still_image_mode = false;
    int max_faces = 2;
    float min_detection_confidence = 0.55f;
    float min_tracking_confidence = 0.55f;
    // Folder with face_detection_short_range.tflite and face_landmark_with_attention.tflite;
    // empty means the shipped assets/models.
    std::filesystem::path model_dir;
};

// Local 478-point face landmark tracker. In video mode each face found on one frame is tracked
// into the next from its own landmarks, and the detector runs only when no face is tracked or,
// while fewer than `max_faces` are, every few frames to pick up a newcomer. In still-image mode
// every image is detected afresh. Not thread-safe: one tracker per thread.
class FaceTracker {
public:
    explicit FaceTracker(bool still_image_mode = false);
    explicit FaceTracker(const FaceTrackerOptions& options);
    ~FaceTracker();
    FaceTracker(const FaceTracker&) = delete;
    FaceTracker& operator=(const FaceTracker&) = delete;

    // Faces in an 8-bit, 3-channel BGR image, each 478 x 3 (x, y as fractions of the image
    // width and height, z relative depth on the scale of x), largest landmark box first.
    std::vector<MatrixXfR> detect(const cv::Mat& bgr);

    // Releases the models; safe to call more than once. `detect` fails afterwards.
    void close();

    // Detector runs since construction (tracking frames do not count).
    int detector_runs() const { return detector_runs_; }

private:
    struct Models;
    std::vector<FaceMeshModel::Result> track(const cv::Mat& rgb);
    void add_detected(const cv::Mat& rgb, std::vector<FaceMeshModel::Result>& faces,
                      std::vector<RotatedRoi>& rois);

    FaceTrackerOptions options_;
    std::unique_ptr<Models> models_;
    std::vector<RotatedRoi> tracked_;
    int frames_since_detection_ = 0;
    int detector_runs_ = 0;
};

}  // namespace tavrin
