#pragma once

#include "vision/landmark_geometry.hpp"

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

namespace tavrin {

// The 23 eye and face-shape channels (EYE_NAMES order), with the blink state and gaze history
// they need between frames.
class EyeFeatures {
public:
    static constexpr int COUNT = 23;

    void reset();

    // `points`: normalised landmarks; `pixels`: landmark x, y in pixels; `gray`: the frame;
    // `dt_s`: seconds since the previous frame when the sequence is continuous.
    std::array<double, COUNT> compute(const FacePoints& points, const Eigen::MatrixX2d& pixels, const cv::Mat& gray,
                                      std::int64_t capture_ns, std::optional<double> dt_s);

private:
    void update_blink(double min_ear, std::int64_t capture_ns, std::array<double, COUNT>& out);
    void update_gaze(const Eigen::Vector4d& gaze, std::optional<double> dt_s, std::array<double, COUNT>& out);

    std::optional<std::int64_t> blink_start_ns_;
    std::optional<std::int64_t> last_blink_start_ns_;
    double last_blink_duration_s_ = 0.0;
    double last_blink_interval_s_ = 0.0;
    bool has_blink_interval_ = false;
    std::optional<Eigen::Vector4d> previous_gaze_;
    double previous_gaze_speed_ = 0.0;
    std::deque<Eigen::Vector4d> gaze_history_;
};

}  // namespace tavrin
