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

// The tracker's version tag: what a stored re-extraction names, so that samples of different
// trackers never mix. A change to the models or to the tracking rules gets a new number.
inline constexpr const char* TRACKER_VERSION = "face-landmarks-1";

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
// into the next through a crop that stays put until the face moves, and the detector runs only
// when no face is tracked and every few frames: to pick up a newcomer and to drop a track that
// no detection confirms (the landmark model alone would follow a face-like drawing for ever).
// In still-image mode every image is detected afresh. A newly detected face is read twice, the
// second time through the crop its first landmarks give. Not thread-safe: one tracker per thread.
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
    // A face found on this frame and the crop to read it through on the next.
    struct Found {
        FaceMeshModel::Result face;
        RotatedRoi next_roi;
    };
    std::vector<Found> track(const cv::Mat& rgb);
    void follow_tracks(const cv::Mat& rgb, std::vector<Found>& found);
    void add_detected(const cv::Mat& rgb, const std::vector<RotatedRoi>& detected, std::vector<Found>& found);
    static bool is_new_face(const RotatedRoi& roi, const std::vector<Found>& found);

    FaceTrackerOptions options_;
    std::unique_ptr<Models> models_;
    std::vector<RotatedRoi> tracked_;
    int frames_since_detection_ = 0;
    int detector_runs_ = 0;
};

}  // namespace tavrin
