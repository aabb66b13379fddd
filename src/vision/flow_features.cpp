#include "vision/flow_features.hpp"

#include "contracts/feature_layout.hpp"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tavrin {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kCropSize = 192;
constexpr double kEyeCornerDistancePx = 80.0;  // 136 - 56 in the stabilised crop
constexpr int kRegionMarginPx = 4;
constexpr int kMinRegionPx = 4;

// Linear interpolation between order statistics, as the usual percentile definition.
double percentile(std::vector<double> values, double q) {
    const double position = q * static_cast<double>(values.size() - 1);
    const auto lower = static_cast<std::size_t>(std::floor(position));
    const double fraction = position - static_cast<double>(lower);
    std::nth_element(values.begin(), values.begin() + static_cast<long>(lower), values.end());
    const double low = values[lower];
    if (fraction == 0.0 || lower + 1 >= values.size()) {
        return low;
    }
    const double high = *std::min_element(values.begin() + static_cast<long>(lower) + 1, values.end());
    return low + fraction * (high - low);
}

double median(const Eigen::ArrayXd& values) {
    return percentile(std::vector<double>(values.begin(), values.end()), 0.5);
}

}  // namespace

std::array<double, FlowFeatures::STATS_PER_REGION> flow_statistics(const Eigen::ArrayXd& dx, const Eigen::ArrayXd& dy) {
    const Eigen::ArrayXd magnitude = (dx.square() + dy.square()).sqrt();
    std::array<double, 4> direction_sums{};
    for (Eigen::Index k = 0; k < dx.size(); ++k) {
        const double angle = std::atan2(dy[k], dx[k]);
        double turned = std::fmod(angle + std::numbers::pi / 4, 2 * std::numbers::pi);
        if (turned < 0) {
            turned += 2 * std::numbers::pi;
        }
        const int bin = static_cast<int>(std::floor(turned / (std::numbers::pi / 2))) % 4;
        direction_sums[static_cast<std::size_t>(bin)] += magnitude[k];
    }
    const double total = std::max(magnitude.sum(), 1e-9);
    const double mean_magnitude = magnitude.mean();
    return {dx.mean(),
            dy.mean(),
            median(dx),
            median(dy),
            mean_magnitude,
            percentile(std::vector<double>(magnitude.begin(), magnitude.end()), 0.9),
            (magnitude - mean_magnitude).square().mean(),
            direction_sums[0] / total,
            direction_sums[1] / total,
            direction_sums[2] / total,
            direction_sums[3] / total};
}

FlowFeatures::Result FlowFeatures::compute(const cv::Mat& gray, const Eigen::MatrixX2d& pixels,
                                           std::optional<double> dt_s) {
    Result result;
    result.values.fill(kNaN);
    const cv::Point2f from[3] = {cv::Point2f(static_cast<float>(pixels(33, 0)), static_cast<float>(pixels(33, 1))),
                                 cv::Point2f(static_cast<float>(pixels(263, 0)), static_cast<float>(pixels(263, 1))),
                                 cv::Point2f(static_cast<float>(pixels(1, 0)), static_cast<float>(pixels(1, 1)))};
    const cv::Point2f to[3] = {{56.0f, 65.0f}, {136.0f, 65.0f}, {96.0f, 104.0f}};
    const cv::Mat affine = cv::getAffineTransform(from, to);
    const cv::Matx23d m = affine;
    const bool finite = std::all_of(m.val, m.val + 6, [](double v) { return std::isfinite(v); });
    if (!finite || std::abs(m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)) < 1e-8) {
        previous_.release();
        result.invalid = true;
        return result;
    }
    cv::Mat stabilised;
    cv::warpAffine(gray, stabilised, affine, cv::Size(kCropSize, kCropSize), cv::INTER_LINEAR);
    Eigen::MatrixX2d mapped(pixels.rows(), 2);
    mapped.col(0) = (m(0, 0) * pixels.col(0).array() + m(0, 1) * pixels.col(1).array() + m(0, 2)).matrix();
    mapped.col(1) = (m(1, 0) * pixels.col(0).array() + m(1, 1) * pixels.col(1).array() + m(1, 2)).matrix();

    cv::Mat reference = previous_;
    previous_ = stabilised;
    if (reference.empty() || !dt_s) {
        return result;
    }
    cv::Mat flow;
    cv::calcOpticalFlowFarneback(reference, stabilised, flow, 0.5, 3, 15, 3, 5, 1.2, 0);
    const double unit = kEyeCornerDistancePx * *dt_s;

    for (std::size_t r = 0; r < REGIONS.size(); ++r) {
        double* slot = result.values.data() + r * STATS_PER_REGION;
        double x_min = std::numeric_limits<double>::infinity(), y_min = x_min;
        double x_max = -x_min, y_max = -x_min;
        for (int index : REGIONS[r].landmarks) {
            x_min = std::min(x_min, mapped(index, 0));
            x_max = std::max(x_max, mapped(index, 0));
            y_min = std::min(y_min, mapped(index, 1));
            y_max = std::max(y_max, mapped(index, 1));
        }
        const double x0 = std::floor(x_min - kRegionMarginPx);
        const double y0 = std::floor(y_min - kRegionMarginPx);
        const double x1 = std::ceil(x_max + kRegionMarginPx);
        const double y1 = std::ceil(y_max + kRegionMarginPx);
        const bool inside = x0 >= 0 && y0 >= 0 && x1 <= kCropSize && y1 <= kCropSize;
        if (!inside || x1 - x0 < kMinRegionPx || y1 - y0 < kMinRegionPx) {
            result.invalid = true;
            continue;
        }
        const cv::Mat box = flow(cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                                          static_cast<int>(y1 - y0)));
        Eigen::ArrayXd dx(box.total());
        Eigen::ArrayXd dy(box.total());
        Eigen::Index k = 0;
        for (int y = 0; y < box.rows; ++y) {
            const cv::Vec2f* row = box.ptr<cv::Vec2f>(y);
            for (int x = 0; x < box.cols; ++x, ++k) {
                dx[k] = row[x][0] / unit;
                dy[k] = row[x][1] / unit;
            }
        }
        if (!dx.allFinite() || !dy.allFinite()) {
            result.invalid = true;
            continue;
        }
        const auto stats = flow_statistics(dx, dy);
        std::copy(stats.begin(), stats.end(), slot);
    }
    return result;
}

}  // namespace tavrin
