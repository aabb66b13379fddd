#pragma once

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include <array>
#include <optional>
#include <vector>

namespace tavrin {

// Dense optical flow on a 192 x 192 crop stabilised on the eyes and nose, summarised per REGION
// (FLOW_NAMES order), in eye-corner distances per second.
class FlowFeatures {
public:
    static constexpr int COUNT = 88;
    static constexpr int STATS_PER_REGION = 11;

    struct Result {
        std::array<double, COUNT> values{};
        bool invalid = false;  // a region (or the stabilisation) could not be measured
    };

    void reset() { previous_.release(); }

    // `pixels`: every landmark's x, y in pixels of `gray`.
    Result compute(const cv::Mat& gray, const Eigen::MatrixX2d& pixels, std::optional<double> dt_s);

private:
    cv::Mat previous_;
};

// Statistics of one region's flow vectors (already in the output unit), FLOW_STATS order.
std::array<double, FlowFeatures::STATS_PER_REGION> flow_statistics(const Eigen::ArrayXd& dx, const Eigen::ArrayXd& dy);

}  // namespace tavrin
