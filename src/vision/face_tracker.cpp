#include "vision/face_tracker.hpp"

#include "config/resources.hpp"
#include "core/error.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <numeric>

namespace tavrin {

namespace {

// Look for a newcomer and check every track this often (about 0.5 s of video at 30 frames per
// second); the detector costs more than tracking a face.
constexpr int kRedetectEveryFrames = 15;
// A detection or a track this much inside another face's square is the same face.
constexpr float kSameFaceOverlap = 0.5f;

float landmark_box_area(const MatrixXfR& landmarks) {
    const auto x = landmarks.col(0);
    const auto y = landmarks.col(1);
    return (x.maxCoeff() - x.minCoeff()) * (y.maxCoeff() - y.minCoeff());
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

bool FaceTracker::is_new_face(const RotatedRoi& roi, const std::vector<Found>& found) {
    return std::none_of(found.begin(), found.end(),
                        [&](const Found& other) { return roi_overlap(roi, other.next_roi) > kSameFaceOverlap; });
}

void FaceTracker::follow_tracks(const cv::Mat& rgb, std::vector<Found>& found) {
    for (const RotatedRoi& roi : tracked_) {
        FaceMeshModel::Result face = models_->mesh.run(rgb, roi);
        if (face.presence < options_.min_tracking_confidence) {
            continue;
        }
        const RotatedRoi next = steady_roi(roi, roi_from_landmarks(face.landmarks, rgb.cols, rgb.rows));
        if (is_new_face(next, found)) {  // else two tracks converged on one face
            found.push_back({std::move(face), next});
        }
    }
}

void FaceTracker::add_detected(const cv::Mat& rgb, const std::vector<RotatedRoi>& detected,
                               std::vector<Found>& found) {
    for (const RotatedRoi& roi : detected) {
        if (static_cast<int>(found.size()) >= options_.max_faces) {
            break;
        }
        const bool on_a_found_face = std::any_of(
            found.begin(), found.end(), [&](const Found& face) { return centre_inside(roi, face.next_roi); });
        if (on_a_found_face) {
            continue;
        }
        // The detector's eye points can be off by a fifth of a small face, and its crop turned by
        // tens of degrees: read the face once more through the crop its first landmarks give.
        const FaceMeshModel::Result first = models_->mesh.run(rgb, roi);
        if (first.presence < options_.min_tracking_confidence) {
            continue;
        }
        const RotatedRoi refined = roi_from_landmarks(first.landmarks, rgb.cols, rgb.rows);
        FaceMeshModel::Result face = models_->mesh.run(rgb, refined);
        if (face.presence < options_.min_tracking_confidence) {
            continue;
        }
        const RotatedRoi next = steady_roi(refined, roi_from_landmarks(face.landmarks, rgb.cols, rgb.rows));
        if (is_new_face(next, found)) {
            found.push_back({std::move(face), next});
        }
    }
}

std::vector<FaceTracker::Found> FaceTracker::track(const cv::Mat& rgb) {
    std::vector<Found> found;
    if (!options_.still_image_mode) {
        follow_tracks(rgb, found);
        ++frames_since_detection_;
    }
    if (options_.still_image_mode || found.empty() || frames_since_detection_ >= kRedetectEveryFrames) {
        frames_since_detection_ = 0;
        ++detector_runs_;
        std::vector<RotatedRoi> detected;
        for (const FaceDetection& detection : models_->detector.detect(rgb)) {
            detected.push_back(roi_from_detection(detection));
        }
        // A track goes unless a detection lies on it: the landmark model reads face-like drawings,
        // even a plain disc, as faces; the detector does not.
        std::erase_if(found, [&](const Found& track) {
            return std::none_of(detected.begin(), detected.end(),
                                [&](const RotatedRoi& roi) { return centre_inside(roi, track.next_roi); });
        });
        add_detected(rgb, detected, found);
    }
    tracked_.clear();
    if (!options_.still_image_mode) {
        for (const Found& face : found) {
            tracked_.push_back(face.next_roi);
        }
    }
    return found;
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
    std::vector<Found> faces = track(rgb);
    std::vector<std::size_t> order(faces.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<float> areas(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
        areas[i] = landmark_box_area(faces[i].face.landmarks);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
    std::vector<MatrixXfR> result;
    result.reserve(faces.size());
    for (std::size_t i : order) {
        result.push_back(std::move(faces[i].face.landmarks));
    }
    return result;
}

}  // namespace tavrin
