#include "vision/face_tracker.hpp"

#include "config/resources.hpp"
#include "core/error.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <numeric>

namespace tavrin {

namespace {

// While fewer faces than allowed are tracked, look for a newcomer this often (about 0.5 s of
// video at 30 frames per second); the detector costs more than tracking a face.
constexpr int kRedetectEveryFrames = 15;
// A detection or a track this much inside another face's square is the same face.
constexpr float kSameFaceOverlap = 0.5f;

float landmark_box_area(const MatrixXfR& landmarks) {
    const auto x = landmarks.col(0);
    const auto y = landmarks.col(1);
    return (x.maxCoeff() - x.minCoeff()) * (y.maxCoeff() - y.minCoeff());
}

bool overlaps_any(const RotatedRoi& roi, const std::vector<RotatedRoi>& others) {
    return std::any_of(others.begin(), others.end(),
                       [&](const RotatedRoi& other) { return roi_overlap(roi, other) > kSameFaceOverlap; });
}

}  // namespace

struct FaceTracker::Models {
    FaceDetector detector;
    FaceMeshModel mesh;
};

namespace {
FaceTrackerOptions options_for(bool still_image_mode) {
    FaceTrackerOptions options;
    options.still_image_mode = still_image_mode;
    return options;
}
}  // namespace

FaceTracker::FaceTracker(bool still_image_mode) : FaceTracker(options_for(still_image_mode)) {}

FaceTracker::FaceTracker(const FaceTrackerOptions& options) : options_(options) {
    if (options_.max_faces < 1) {
        throw InvalidArgument("FaceTracker needs room for at least one face");
    }
    const std::filesystem::path dir =
        options_.model_dir.empty() ? resource_path("assets/models") : options_.model_dir;
    models_ = std::make_unique<Models>(Models{
        FaceDetector(dir / "face_detection_short_range.tflite", options_.min_detection_confidence),
        FaceMeshModel(dir / "face_landmark_with_attention.tflite"),
    });
}

FaceTracker::~FaceTracker() = default;

void FaceTracker::close() {
    models_.reset();
    tracked_.clear();
}

std::vector<FaceMeshModel::Result> FaceTracker::track(const cv::Mat& rgb) {
    std::vector<FaceMeshModel::Result> faces;
    std::vector<RotatedRoi> rois;
    if (!options_.still_image_mode) {
        for (const RotatedRoi& roi : tracked_) {
            FaceMeshModel::Result face = models_->mesh.run(rgb, roi);
            if (face.presence < options_.min_tracking_confidence) {
                continue;
            }
            const RotatedRoi next = roi_from_landmarks(face.landmarks, rgb.cols, rgb.rows);
            if (overlaps_any(next, rois)) {
                continue;  // two tracks converged on one face
            }
            rois.push_back(next);
            faces.push_back(std::move(face));
        }
        ++frames_since_detection_;
    }
    const bool room_for_more = static_cast<int>(faces.size()) < options_.max_faces;
    if (options_.still_image_mode || faces.empty() ||
        (room_for_more && frames_since_detection_ >= kRedetectEveryFrames)) {
        add_detected(rgb, faces, rois);
    }
    tracked_ = options_.still_image_mode ? std::vector<RotatedRoi>{} : rois;
    return faces;
}

void FaceTracker::add_detected(const cv::Mat& rgb, std::vector<FaceMeshModel::Result>& faces,
                               std::vector<RotatedRoi>& rois) {
    frames_since_detection_ = 0;
    ++detector_runs_;
    for (const FaceDetection& detection : models_->detector.detect(rgb)) {
        if (static_cast<int>(faces.size()) >= options_.max_faces) {
            break;
        }
        const RotatedRoi roi = roi_from_detection(detection);
        if (overlaps_any(roi, rois)) {
            continue;
        }
        FaceMeshModel::Result face = models_->mesh.run(rgb, roi);
        if (face.presence < options_.min_tracking_confidence) {
            continue;
        }
        const RotatedRoi next = roi_from_landmarks(face.landmarks, rgb.cols, rgb.rows);
        if (overlaps_any(next, rois)) {
            continue;
        }
        rois.push_back(next);
        faces.push_back(std::move(face));
    }
}

std::vector<MatrixXfR> FaceTracker::detect(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.type() != CV_8UC3) {
        throw Error("FaceTracker requires a BGR color image");
    }
    if (!models_) {
        throw Error("FaceTracker is closed");
    }
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    std::vector<FaceMeshModel::Result> faces = track(rgb);
    std::vector<std::size_t> order(faces.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<float> areas(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
        areas[i] = landmark_box_area(faces[i].landmarks);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
    std::vector<MatrixXfR> result;
    result.reserve(faces.size());
    for (std::size_t i : order) {
        result.push_back(std::move(faces[i].landmarks));
    }
    return result;
}

}  // namespace tavrin
