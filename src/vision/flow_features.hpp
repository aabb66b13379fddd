#pragma once

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include <array>
#include <optional>
#include <vector>

namespace tavrin {

// One flow vector in the output unit, with the magnitude and direction share bin (0 right,
// 1 down, 2 left, 3 up) its statistics use.
struct FlowVector {
    double dx = 0.0;
    double dy = 0.0;
    double magnitude = 0.0;
    int bin = 0;
};

// A vector's magnitude and bin: image y grows downwards, and the bin is
// floor(((atan2(dy, dx) + pi/4) mod 2 pi) / (pi/2)) mod 4.
FlowVector flow_vector(double dx, double dy);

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
    // The crop's flow vectors, each worked out once for all the regions that hold it, and one
    // region's share of them; kept so that frames do not allocate them again.
    std::vector<FlowVector> field_;
    std::vector<FlowVector> region_;
};

// Statistics of one region's flow vectors, FLOW_STATS order.
std::array<double, FlowFeatures::STATS_PER_REGION> flow_statistics(const std::vector<FlowVector>& vectors);

}  // namespace tavrin
