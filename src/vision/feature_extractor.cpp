/*
 * Turns one video frame and its face landmarks into a sample: a fixed-order row of feature values,
 * warning flags, a quality figure and diagnostics. Process first settles whether the frame
 * continues the previous one, then screens the landmarks, measures image quality and head pose,
 * and runs the eye, motion and flow parts, which carry history between frames. Frames must
 * therefore arrive in capture order, one sequence per extractor. A frame without one usable face
 * leaves early through missing_sample, which also drops the history; milder problems only add a
 * flag.
 */
#include "vision/feature_extractor.hpp"

#include "contracts/feature_layout.hpp"
#include "contracts/flags.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "vision/face_roi.hpp"
#include "vision/head_pose.hpp"
#include "vision/landmark_geometry.hpp"
#include "vision/quality_penalties.hpp"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace tavrin {

namespace {

constexpr double kMaxContinuousStepS = 0.25;
// Below this limit the sample has no values; between it and kSmallFacePx the features are still
// computed and the face is only flagged.
constexpr double kMinFaceScalePx = 5.0;
constexpr double kSmallFacePx = 55.0;
constexpr int kBorderMarginPx = 4;
constexpr double kLowLighting = 45.0;
constexpr double kOverexposed = 225.0;
constexpr double kLightingShift = 22.0;
constexpr double kBlurSharpness = 12.0;
// In face scales per second, so the limit does not depend on how near the face is.
constexpr double kLargeHeadMovementPerS = 1.8;
constexpr double kBlinkObstructionEar = 0.12;
constexpr double kLowEyeResolutionPx = 16.0;
constexpr double kMaxPitchDeg = 40.0;
constexpr double kMaxYawDeg = 35.0;
constexpr double kMaxRollDeg = 30.0;
constexpr int kPoseSlots = 6;

// The row minimum makes the fixed point indices used later (33, 133, 263, 362) valid, and the
// finite check keeps NaN out of the box arithmetic.
bool landmarks_usable(const MatrixXfR& landmarks) {
    return landmarks.cols() == 3 && landmarks.rows() >= kFaceMeshPoints && landmarks.allFinite();
}

double pixel_distance(const Eigen::MatrixX2d& px, int a, int b) {
    return (px.row(a) - px.row(b)).norm();
}

// A failed pose costs only its six values, not the frame. `failed` is set on failure and otherwise
// left alone, so the caller has to start it at false.
std::array<double, kPoseSlots> pose_or_nan(const MatrixXfR& landmarks, int width, int height, bool& failed) {
    try {
        return head_pose(landmarks, width, height);
    } catch (const std::exception&) {
        failed = true;
        std::array<double, kPoseSlots> nan;
        nan.fill(std::numeric_limits<double>::quiet_NaN());
        return nan;
    }
}

}  // namespace

// What process has gathered so far, in a form missing_sample can finish from any exit. `landmarks`
// points into the caller's face list and stays null until the points have passed the check.
struct FeatureExtractor::Frame {
    std::int64_t capture_ns = 0;
    std::vector<std::string> flags;
    Json diagnostics;
    const MatrixXfR* landmarks = nullptr;
};

// Forgets everything measured on earlier frames, including the parts' own history, so that no
// difference is taken across a break.
void FeatureExtractor::reset() {
    previous_capture_ns_.reset();
    previous_brightness_.reset();
    previous_centre_px_.reset();
    eyes_.reset();
    motion_.reset();
    flow_.reset();
}

// Builds a sample of full length with NaN values and quality 0. It moves flags and diagnostics out
// of `frame`, which must not be used afterwards.
FeatureSample FeatureExtractor::missing_sample(Frame& frame, bool keep_landmarks) {
    reset();
    // Set after the reset, which clears it. The next frame can then still have a valid time step,
    // although there is no brightness or position to compare with.
    previous_capture_ns_ = frame.capture_ns;
    FeatureSample sample;
    sample.capture_ns = frame.capture_ns;
    sample.values.assign(FEATURE_COUNT, std::numeric_limits<float>::quiet_NaN());
    sample.quality = 0.0;
    sample.flags = std::move(frame.flags);
    normalize_flags(sample.flags);
    if (keep_landmarks && frame.landmarks != nullptr) {
        sample.landmarks = *frame.landmarks;
    }
    sample.diagnostics = std::move(frame.diagnostics);
    sample.processed_ns = monotonic_ns();
    return sample;
}

FeatureSample FeatureExtractor::process(const cv::Mat& bgr, std::int64_t capture_ns,
                                        const std::vector<MatrixXfR>& faces,
                                        const std::vector<std::string>& extra_flags, const Json& diagnostics) {
    if (bgr.empty() || bgr.type() != CV_8UC3) {
        throw Error("FeatureExtractor requires a BGR color image");
    }
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    Frame frame;
    frame.capture_ns = capture_ns;
    frame.flags = extra_flags;
    // Anything but an object is replaced, because entries are added by key below.
    frame.diagnostics = diagnostics.is_object() ? diagnostics : Json::object();
    frame.diagnostics["face_count"] = faces.size();
    frame.diagnostics["feature_version"] = FEATURE_VERSION;
    frame.diagnostics["quality_basis"] = "heuristic sensor usability; not detector probability";

    // Holds a value only for a step above 0 and up to 0.25 s: 33,000,000 ns gives 0.033, while 0.3
    // s is a gap and a repeated time a discontinuity. The first frame has no step and gets no flag
    // for it.
    std::optional<double> dt_s;
    if (previous_capture_ns_) {
        const double step_s = static_cast<double>(capture_ns - *previous_capture_ns_) / 1e9;
        if (step_s <= 0) {
            frame.flags.push_back("timestamp_discontinuity");
        } else if (step_s > kMaxContinuousStepS) {
            frame.flags.push_back("frame_gap");
        } else {
            dt_s = step_s;
        }
    }
    // History is dropped before any part sees this frame; the capture time is stored afterwards
    // because the reset would erase it.
    if (!dt_s) {
        reset();
    }
    previous_capture_ns_ = capture_ns;

    if (faces.empty()) {
        frame.flags.push_back("face_lost");
        return missing_sample(frame, false);
    }
    // No face is picked from several: nothing here says which one the history belongs to.
    if (faces.size() > 1) {
        frame.flags.push_back("multiple_faces");
        return missing_sample(frame, false);
    }
    const MatrixXfR& landmarks = faces.front();
    if (!landmarks_usable(landmarks)) {
        frame.flags.push_back("invalid_landmarks");
        return missing_sample(frame, false);
    }
    frame.landmarks = &landmarks;
    const int width = bgr.cols;
    const int height = bgr.rows;
    // Written as a negated comparison so that a NaN scale is rejected as well.
    if (!(face_scale_px(landmarks, width, height) >= kMinFaceScalePx)) {
        frame.flags.push_back("face_too_small");
        return missing_sample(frame, true);
    }
    const NormalizedLandmarks normalized = normalize_landmarks(landmarks, width, height);
    const double scale = normalized.face_scale_px;

    Eigen::MatrixX2d pixels(landmarks.rows(), 2);
    pixels.col(0) = landmarks.col(0).cast<double>() * width;
    pixels.col(1) = landmarks.col(1).cast<double>() * height;
    const double box_x0 = std::floor(pixels.col(0).minCoeff());
    const double box_y0 = std::floor(pixels.col(1).minCoeff());
    const double box_x1 = std::ceil(pixels.col(0).maxCoeff());
    const double box_y1 = std::ceil(pixels.col(1).maxCoeff());
    // A warning only. At width 640 the box is flagged when it starts left of 4 or ends at 636 or
    // beyond.
    if (box_x0 < kBorderMarginPx || box_y0 < kBorderMarginPx || box_x1 >= width - kBorderMarginPx ||
        box_y1 >= height - kBorderMarginPx) {
        frame.flags.push_back("face_outside_frame");
    }
    // A face partly outside is measured on its visible part; a rectangle beyond the image would
    // make OpenCV throw. The bounds are whole numbers, so the casts below lose nothing.
    const double clip_x0 = std::clamp(box_x0, 0.0, static_cast<double>(width));
    const double clip_y0 = std::clamp(box_y0, 0.0, static_cast<double>(height));
    const double clip_x1 = std::clamp(box_x1, 0.0, static_cast<double>(width));
    const double clip_y1 = std::clamp(box_y1, 0.0, static_cast<double>(height));
    // Nothing of the box is left inside the image, so there are no pixels to average.
    if (clip_x1 <= clip_x0 || clip_y1 <= clip_y0) {
        frame.flags.push_back("roi_invalid");
        return missing_sample(frame, true);
    }
    const cv::Mat region = gray(cv::Rect(static_cast<int>(clip_x0), static_cast<int>(clip_y0),
                                         static_cast<int>(clip_x1 - clip_x0), static_cast<int>(clip_y1 - clip_y0)));
    const double brightness = cv::mean(region)[0];
    cv::Mat laplacian;
    // Signed 64-bit output keeps the negative responses, which an 8-bit result would cut off. The
    // variance of the responses is the sharpness: 0 for a flat area, higher with more fine detail.
    cv::Laplacian(region, laplacian, CV_64F);
    cv::Scalar laplacian_mean;
    cv::Scalar laplacian_std;
    cv::meanStdDev(laplacian, laplacian_mean, laplacian_std);
    const double sharpness = laplacian_std[0] * laplacian_std[0];
    Json& diag = frame.diagnostics;
    diag["lighting"] = brightness;
    diag["sharpness"] = sharpness;
    diag["face_scale_px"] = scale;
    // Uses the unclipped box, so it also counts the part outside the image. A 160 x 192 box in 640
    // x 480 gives 30720 / 307200 = 0.1.
    diag["face_fraction"] = (box_x1 - box_x0) * (box_y1 - box_y0) / (static_cast<double>(width) * height);

    if (brightness < kLowLighting) {
        frame.flags.push_back("low_lighting");
    }
    if (brightness > kOverexposed) {
        frame.flags.push_back("overexposed");
    }
    // Compared with the previous frame before that value is overwritten; after a reset there is
    // none, so a jump across a gap raises no flag.
    if (previous_brightness_ && std::abs(brightness - *previous_brightness_) > kLightingShift) {
        frame.flags.push_back("lighting_shift");
    }
    previous_brightness_ = brightness;
    if (sharpness < kBlurSharpness) {
        frame.flags.push_back("blur_or_occlusion");
    }
    if (scale < kSmallFacePx) {
        frame.flags.push_back("face_too_small");
    }

    const Eigen::Vector2d centre = (pixels.row(33) + pixels.row(263)).transpose() / 2;
    // Both are needed: after a rejected frame there can be a time step but no earlier centre. A
    // move of 12 pixels at scale 120 within 0.04 s is 0.1 / 0.04 = 2.5 per second and is flagged.
    if (dt_s && previous_centre_px_) {
        const double head_motion = (centre - *previous_centre_px_).norm() / scale / *dt_s;
        diag["head_motion_per_s"] = head_motion;
        if (head_motion > kLargeHeadMovementPerS) {
            frame.flags.push_back("large_head_movement");
        }
    }
    previous_centre_px_ = centre;

    bool pose_failed = false;
    const std::array<double, kPoseSlots> pose = pose_or_nan(landmarks, width, height, pose_failed);
    if (pose_failed) {
        frame.flags.push_back("pose_unavailable");
    }
    diag["pose"] = Json{{"head_pitch", pose[0]}, {"head_yaw", pose[1]}, {"head_roll", pose[2]}};
    // Tested separately because NaN fails every greater-than test and would pass the angle limits.
    // A failed pose thus carries both pose flags.
    const bool pose_finite = std::all_of(pose.begin(), pose.end(), [](double v) { return std::isfinite(v); });
    if (!pose_finite || std::abs(pose[0]) > kMaxPitchDeg || std::abs(pose[1]) > kMaxYawDeg ||
        std::abs(pose[2]) > kMaxRollDeg) {
        frame.flags.push_back("nonfrontal_pose");
    }

    const auto eye_values = eyes_.compute(normalized.points, pixels, gray, capture_ns, dt_s);
    // One eye channel below the limit is enough. The flag does not stop the frame.
    if (eye_values[0] < kBlinkObstructionEar || eye_values[1] < kBlinkObstructionEar) {
        frame.flags.push_back("blink_obstruction");
    }
    // The narrower eye decides, since turning the head shortens one of them in the image.
    const double eye_width = std::min(pixel_distance(pixels, 33, 133), pixel_distance(pixels, 362, 263));
    diag["eye_width_px"] = eye_width;
    if (eye_width < kLowEyeResolutionPx) {
        frame.flags.push_back("eye_resolution_low");
    }

    const auto motion_values = motion_.compute(normalized.points, dt_s);
    const FlowFeatures::Result flow = flow_.compute(gray, pixels, dt_s);
    // Here the flag accompanies a full sample, unlike the empty-box case above, which ends the
    // frame.
    if (flow.invalid) {
        frame.flags.push_back("roi_invalid");
    }

    FeatureSample sample;
    sample.capture_ns = capture_ns;
    sample.values.reserve(FEATURE_COUNT);
    // The order of these four loops is the feature layout: eyes take positions 0 to 22, pose 23 to
    // 28, then motion and flow. The size check after them catches a wrong count but not a swapped
    // order.
    for (double v : eye_values) sample.values.push_back(static_cast<float>(v));
    for (double v : pose) sample.values.push_back(static_cast<float>(v));
    for (double v : motion_values) sample.values.push_back(static_cast<float>(v));
    for (double v : flow.values) sample.values.push_back(static_cast<float>(v));
    if (sample.values.size() != FEATURE_NAMES.size()) {
        throw Error("Internal feature schema mismatch");
    }
    // Must run before the flags are moved into the sample, or it would judge an emptied list.
    sample.quality = quality_from_flags(frame.flags);
    sample.flags = std::move(frame.flags);
    normalize_flags(sample.flags);
    sample.landmarks = landmarks;
    sample.diagnostics = std::move(frame.diagnostics);
    sample.processed_ns = monotonic_ns();
    return sample;
}

}  // namespace tavrin
