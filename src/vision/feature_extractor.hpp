#pragma once

#include "contracts/feature_sample.hpp"
#include "vision/eye_features.hpp"
#include "vision/flow_features.hpp"
#include "vision/motion_features.hpp"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// Turns one camera frame and its faces into a FeatureSample of the 189 FEATURE_NAMES channels,
// keeping a short temporal state that is reset whenever the frame sequence breaks. Per-frame
// problems never raise: they become flags, NaN values and a lower quality.
class FeatureExtractor {
public:
    FeatureExtractor() = default;

    void reset();

    // `frame`: 8-bit BGR; `faces`: as returned by FaceTracker::detect; `extra_flags` (for
    // example "camera_frame_dropped") and `diagnostics` are carried into the sample.
    FeatureSample process(const cv::Mat& frame, std::int64_t capture_ns, const std::vector<MatrixXfR>& faces,
                          const std::vector<std::string>& extra_flags = {},
                          const Json& diagnostics = Json::object());

private:
    struct Frame;
    FeatureSample missing_sample(Frame& frame, bool keep_landmarks);

    std::optional<std::int64_t> previous_capture_ns_;
    std::optional<double> previous_brightness_;
    std::optional<Eigen::Vector2d> previous_centre_px_;
    EyeFeatures eyes_;
    MotionFeatures motion_;
    FlowFeatures flow_;
};

}  // namespace tavrin
