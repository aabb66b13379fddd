/*
 * Turns word coordinates into screen positions, then into an image or a hit test. The constructor
 * normalises the points once; project() rotates and scales them for one view, and render() and
 * nearest() work on that result alone. Row i stays word i throughout, so an index from nearest()
 * can be used directly as a word index.
 */
#include "ui/charts/semantic_cloud.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace tavrin::ui {

SemanticCloud::SemanticCloud(const MatrixXfR& coordinates) {
    points_ = coordinates.leftCols(std::min<Eigen::Index>(3, coordinates.cols()));
    // The mean and the maximum below need at least one row.
    if (points_.rows() == 0) return;
    points_.rowwise() -= points_.colwise().mean();
    // The farthest point ends up at radius 1. The floor keeps the division finite when all points
    // coincide.
    const float largest = std::max(points_.rowwise().norm().maxCoeff(), 1e-6f);
    points_ /= largest;
}

MapProjection SemanticCloud::project(const MapView& view, QSize widget) const {
    const float cy = static_cast<float>(std::cos(view.yaw)), sy = static_cast<float>(std::sin(view.yaw));
    const float cp = static_cast<float>(std::cos(view.pitch)), sp = static_cast<float>(std::sin(view.pitch));
    Eigen::Matrix3f rotation;
    // Yaw is applied first, then pitch. Points are rows, hence the product with the transpose
    // below.
    rotation << cy, 0.0f, sy, sy * sp, cp, -cy * sp, -sy * cp, sp, cy * cp;
    const Eigen::Matrix<float, Eigen::Dynamic, 3> rotated = points_ * rotation.transpose();
    // At zoom 1 the unit sphere's radius is 43% of the shorter side: in a 600 by 400 widget it is
    // 172 pixels, so y runs from 28 to 372. Depth is left unscaled, because render() expects it
    // between -1 and 1.
    const float scale = static_cast<float>(std::min(widget.width(), widget.height()) * 0.43 * view.zoom);
    MapProjection projection;
    projection.x = (rotated.col(0) * scale).array() + widget.width() / 2.0f;
    projection.y = (rotated.col(1) * scale).array() + widget.height() / 2.0f;
    projection.depth = rotated.col(2);
    return projection;
}

int SemanticCloud::point_size(double device_pixel_ratio) {
    // nearbyint rounds half to even in the default rounding mode.
    return std::max(1, static_cast<int>(std::nearbyint(1.7 * device_pixel_ratio)));
}

QImage SemanticCloud::render(const MapProjection& projection, QSize widget, double device_pixel_ratio, int stride,
                             QColor point) {
    const double ratio = device_pixel_ratio > 0.0 ? device_pixel_ratio : 1.0;
    const int width = std::max(1, static_cast<int>(std::floor(widget.width() * ratio)));
    const int height = std::max(1, static_cast<int>(std::floor(widget.height() * ratio)));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    const int size = point_size(ratio);

    const Eigen::Index count = projection.x.size();
    std::vector<std::int32_t> kept;
    kept.reserve(static_cast<std::size_t>(count / std::max(1, stride) + 1));
    const float r = static_cast<float>(ratio);
    // A square's corner must lie below these limits so that the whole square fits. With width 100
    // and size 2, the last left column is 97 and the square fills 97 and 98. The raw pixel writes
    // below depend on this test.
    const float right = static_cast<float>(width - size), bottom = static_cast<float>(height - size);
    for (Eigen::Index i = 0; i < count; i += std::max(1, stride)) {
        const float x = projection.x[i] * r, y = projection.y[i] * r;
        if (x >= 0.0f && x < right && y >= 0.0f && y < bottom) kept.push_back(static_cast<std::int32_t>(i));
    }
    // Farther first, so nearer points overwrite them.
    std::stable_sort(kept.begin(), kept.end(),
                     [&](std::int32_t a, std::int32_t b) { return projection.depth[a] < projection.depth[b]; });

    const int red = point.red(), green = point.green(), blue = point.blue();
    auto* pixels = reinterpret_cast<QRgb*>(image.bits());
    const qsizetype line = image.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
    for (const std::int32_t i : kept) {
        // Depth -1 gives alpha 55, 0 gives 110 and 1 gives 165, so far points look fainter.
        const int alpha = std::clamp(static_cast<int>(55.0f + 110.0f * (projection.depth[i] + 1.0f) / 2.0f), 0, 255);
        // The premultiplied format needs each channel already scaled by alpha: red 200 at alpha
        // 110 is stored as 86.
        const QRgb colour = qRgba(red * alpha / 255, green * alpha / 255, blue * alpha / 255, alpha);
        const int left = static_cast<int>(projection.x[i] * r), top = static_cast<int>(projection.y[i] * r);
        for (int dy = 0; dy < size; ++dy) {
            QRgb* row = pixels + (top + dy) * line + left;
            std::fill(row, row + size, colour);
        }
    }
    return image;
}

std::optional<std::size_t> SemanticCloud::nearest(const MapProjection& projection, QPointF pointer,
                                                  double max_distance) {
    if (projection.x.size() == 0) return std::nullopt;
    const Eigen::VectorXf squared = (projection.x.array() - static_cast<float>(pointer.x())).square() +
                                    (projection.y.array() - static_cast<float>(pointer.y())).square();
    Eigen::Index best = 0;
    const float distance = std::sqrt(squared.minCoeff(&best));
    // A distance equal to the limit is a miss, and the negated test also rejects NaN.
    if (!(distance < max_distance)) return std::nullopt;
    return static_cast<std::size_t>(best);
}

}  // namespace tavrin::ui
