/*
 * Warps each gray frame so that three landmarks land on fixed points of a square crop, then
 * measures Farneback flow from the previous crop to the new one. The flow is scaled once per pixel
 * into a shared field, and each region's box of that field is reduced to eleven statistics. The
 * crop kept between calls is the only state that affects results, so calls must follow frame
 * order. Whatever cannot be measured stays NaN.
 */
#include "vision/flow_features.hpp"

#include "contracts/feature_layout.hpp"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin {

namespace {

constexpr double kNoFlow = std::numeric_limits<double>::quiet_NaN();
constexpr int kCropSize = 192;
constexpr double kEyeCornerDistancePx = 80.0;  // 136 - 56 in the stabilised crop
constexpr int kRegionMarginPx = 4;
constexpr int kMinRegionPx = 4;

// Linear interpolation between order statistics, as the usual percentile definition.
double percentile(std::vector<double> values, double q) {
    // The list must not be empty, since size() - 1 would wrap. For 10, 20, 30, 40, 50 and q = 0.9
    // the position is 3.6, so the result is 40 + 0.6 * (50 - 40) = 46.
    const double position = q * static_cast<double>(values.size() - 1);
    const auto lower = static_cast<std::size_t>(std::floor(position));
    const double fraction = position - static_cast<double>(lower);
    std::nth_element(values.begin(), values.begin() + static_cast<long>(lower), values.end());
    const double low = values[lower];
    if (fraction == 0.0 || lower + 1 >= values.size()) {
        return low;
    }
    // nth_element leaves nothing smaller than `low` behind it, so the next order statistic is the
    // minimum of that tail and no full sort is needed.
    const double high = *std::min_element(values.begin() + static_cast<long>(lower) + 1, values.end());
    return low + fraction * (high - low);
}

// The quarter turns, each centred on its axis and holding its counter-clockwise-most edge on
// screen, compared directly: a tie between the components is where atan2 lands exactly on
// the edge.
int direction_bin(double dx, double dy) {
    // The order of strict and non-strict comparisons decides the diagonals: (1, -1) is right, (1,
    // 1) down, (-1, 1) left and (-1, -1) up.
    if (dx > 0 && -dx <= dy && dy < dx) {
        return 0;  // right: from -45 degrees up to 45
    }
    if (dy > 0 && -dy < dx && dx <= dy) {
        return 1;  // down: from 45 degrees up to 135
    }
    if (dx < 0 && dx < dy && dy <= -dx) {
        return 2;  // left: from 135 degrees round to -135
    }
    // NaN fails the comparisons above and also ends here; compute drops a region with a non-finite
    // component before its bins are used.
    return dy < 0 ? 3 : 0;  // up: from -135 degrees up to -45; no motion: atan2(0, 0) = 0
}

// A region's box in crop pixels: its mapped landmarks' extent widened by the margin.
struct RegionBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool usable = false;  // inside the crop and at least the minimum size
};

RegionBox region_box(const FaceRegion& region, const Eigen::MatrixX2d& mapped) {
    // Starting from an inverted infinite extent lets the first landmark set both ends; with no
    // landmarks the extent stays inverted and fails the size test below.
    double x_min = std::numeric_limits<double>::infinity(), y_min = x_min;
    double x_max = -x_min, y_max = -x_min;
    for (int index : region.landmarks) {
        x_min = std::min(x_min, mapped(index, 0));
        x_max = std::max(x_max, mapped(index, 0));
        y_min = std::min(y_min, mapped(index, 1));
        y_max = std::max(y_max, mapped(index, 1));
    }
    // Rounding outwards keeps the whole widened extent: x from 56.3 to 80.2 becomes 52 to 85, the
    // upper end being exclusive.
    const double x0 = std::floor(x_min - kRegionMarginPx);
    const double y0 = std::floor(y_min - kRegionMarginPx);
    const double x1 = std::ceil(x_max + kRegionMarginPx);
    const double y1 = std::ceil(y_max + kRegionMarginPx);
    RegionBox box;
    // Tested while still double, because casting an infinite or huge value to int is undefined. An
    // upper edge equal to the crop size is allowed as it is exclusive.
    box.usable = x0 >= 0 && y0 >= 0 && x1 <= kCropSize && y1 <= kCropSize && x1 - x0 >= kMinRegionPx &&
                 y1 - y0 >= kMinRegionPx;
    if (box.usable) {
        box = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1), true};
    }
    return box;
}

}  // namespace

FlowVector flow_vector(double dx, double dy) {
    return {dx, dy, std::sqrt(dx * dx + dy * dy), direction_bin(dx, dy)};
}

// Needs at least one vector, for the divisions and for percentile. Direction shares are weighted
// by magnitude, not by count: (3, 0) and (0, 1) give right 0.75 and down 0.25.
std::array<double, FlowFeatures::STATS_PER_REGION> flow_statistics(const std::vector<FlowVector>& vectors) {
    const auto count = static_cast<double>(vectors.size());
    std::vector<double> dx;
    std::vector<double> dy;
    std::vector<double> magnitude;
    dx.reserve(vectors.size());
    dy.reserve(vectors.size());
    magnitude.reserve(vectors.size());
    double dx_sum = 0.0;
    double dy_sum = 0.0;
    double magnitude_sum = 0.0;
    std::array<double, 4> direction_sums{};
    for (const FlowVector& v : vectors) {
        dx.push_back(v.dx);
        dy.push_back(v.dy);
        magnitude.push_back(v.magnitude);
        dx_sum += v.dx;
        dy_sum += v.dy;
        magnitude_sum += v.magnitude;
        direction_sums[static_cast<std::size_t>(v.bin)] += v.magnitude;
    }
    const double mean_magnitude = magnitude_sum / count;
    double spread = 0.0;
    for (double m : magnitude) {
        spread += (m - mean_magnitude) * (m - mean_magnitude);
    }
    // The floor gives a motionless region four zero shares instead of 0 / 0.
    const double total = std::max(magnitude_sum, 1e-9);
    // The lists can be moved from here because their sums are already taken. The spread is divided
    // by the full count, so it is a population variance.
    return {dx_sum / count,
            dy_sum / count,
            percentile(std::move(dx), 0.5),
            percentile(std::move(dy), 0.5),
            mean_magnitude,
            percentile(std::move(magnitude), 0.9),
            spread / count,
            direction_sums[0] / total,
            direction_sums[1] / total,
            direction_sums[2] / total,
            direction_sums[3] / total};
}

FlowFeatures::Result FlowFeatures::compute(const cv::Mat& gray, const Eigen::MatrixX2d& pixels,
                                           std::optional<double> dt_s) {
    Result result;
    result.values.fill(kNoFlow);
    const cv::Point2f from[3] = {cv::Point2f(static_cast<float>(pixels(33, 0)), static_cast<float>(pixels(33, 1))),
                                 cv::Point2f(static_cast<float>(pixels(263, 0)), static_cast<float>(pixels(263, 1))),
                                 cv::Point2f(static_cast<float>(pixels(1, 0)), static_cast<float>(pixels(1, 1)))};
    const cv::Point2f to[3] = {{56.0f, 65.0f}, {136.0f, 65.0f}, {96.0f, 104.0f}};
    const cv::Mat affine = cv::getAffineTransform(from, to);
    const cv::Matx23d m = affine;
    const bool finite = std::all_of(m.val, m.val + 6, [](double v) { return std::isfinite(v); });
    // A near-zero determinant would flatten the face to a line. Dropping the old crop means the
    // next frame also has no flow, rather than being compared across the gap.
    if (!finite || std::abs(m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)) < 1e-8) {
        previous_.release();
        result.invalid = true;
        return result;
    }
    cv::Mat stabilised;
    cv::warpAffine(gray, stabilised, affine, cv::Size(kCropSize, kCropSize), cv::INTER_LINEAR);
    Eigen::MatrixX2d mapped(pixels.rows(), 2);
    // The landmarks go through the same map as the image, so the region boxes line up with the
    // crop's pixels.
    mapped.col(0) = (m(0, 0) * pixels.col(0).array() + m(0, 1) * pixels.col(1).array() + m(0, 2)).matrix();
    mapped.col(1) = (m(1, 0) * pixels.col(0).array() + m(1, 1) * pixels.col(1).array() + m(1, 2)).matrix();

    // Copying a cv::Mat shares its pixels, so `reference` keeps the old crop alive while the
    // member moves on to the new one. The new crop is stored before the return below, so that a
    // first frame can serve as reference for the next.
    cv::Mat reference = previous_;
    previous_ = stabilised;
    // No reference or no time step gives NaN values but not `invalid`: nothing failed, there was
    // just nothing to compare.
    if (reference.empty() || !dt_s) {
        return result;
    }
    cv::Mat flow;
    // From old crop to new, so a positive dx means the content moved right in the crop.
    cv::calcOpticalFlowFarneback(reference, stabilised, flow, 0.5, 3, 15, 3, 5, 1.2, 0);
    // Four crop pixels in 0.05 s give 4 / (80 * 0.05) = 1 eye-corner distance per second. A zero
    // time step makes the vectors non-finite, which the region check below catches.
    const double unit = kEyeCornerDistancePx * *dt_s;

    // The regions overlap (the face holds all others): each vector is worked out once, over the
    // box that holds every usable region.
    std::vector<RegionBox> boxes(REGIONS.size());
    // Starts inverted so that the first usable box replaces it; with no usable box the loops below
    // do not run.
    RegionBox all{kCropSize, kCropSize, 0, 0, false};
    for (std::size_t r = 0; r < REGIONS.size(); ++r) {
        boxes[r] = region_box(REGIONS[r], mapped);
        if (boxes[r].usable) {
            all = {std::min(all.x0, boxes[r].x0), std::min(all.y0, boxes[r].y0), std::max(all.x1, boxes[r].x1),
                   std::max(all.y1, boxes[r].y1), true};
        }
    }
    // Entries outside the common box may be left from an earlier frame; they are not read, since
    // each usable box lies inside it.
    field_.resize(static_cast<std::size_t>(kCropSize) * kCropSize);
    for (int y = all.y0; y < all.y1; ++y) {
        const cv::Vec2f* row = flow.ptr<cv::Vec2f>(y);
        for (int x = all.x0; x < all.x1; ++x) {
            field_[static_cast<std::size_t>(y * kCropSize + x)] = flow_vector(row[x][0] / unit, row[x][1] / unit);
        }
    }

    for (std::size_t r = 0; r < REGIONS.size(); ++r) {
        const RegionBox& box = boxes[r];
        if (!box.usable) {
            result.invalid = true;
            continue;
        }
        region_.clear();
        bool region_finite = true;
        for (int y = box.y0; y < box.y1; ++y) {
            const auto first = field_.begin() + y * kCropSize;
            for (auto v = first + box.x0; v != first + box.x1; ++v) {
                region_finite = region_finite && std::isfinite(v->dx) && std::isfinite(v->dy);
                region_.push_back(*v);
            }
        }
        // One non-finite vector discards the whole region, leaving its eleven slots NaN while the
        // other regions are still measured.
        if (!region_finite) {
            result.invalid = true;
            continue;
        }
        const auto stats = flow_statistics(region_);
        // Region r fills slots 11r to 11r + 10, so region 2 starts at 22; the 88 slots have room
        // for eight regions.
        std::copy(stats.begin(), stats.end(), result.values.data() + r * STATS_PER_REGION);
    }
    return result;
}

}  // namespace tavrin
