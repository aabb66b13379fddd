#pragma once

#include "contracts/matrix.hpp"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>

#include <Eigen/Core>

#include <cstddef>
#include <optional>

namespace tavrin::ui {

// The view of the 3-D word map: rotation about the vertical and horizontal axes (radians) and
// the scale factor.
struct MapView {
    double yaw = 0.4;
    double pitch = 0.2;
    double zoom = 1.0;
};

// Screen positions of every word (logical pixels, y downwards) and their depths (larger is
// nearer).
struct MapProjection {
    Eigen::VectorXf x;
    Eigen::VectorXf y;
    Eigen::VectorXf depth;
};

// The vocabulary's 3-D map coordinates, centred and scaled into the unit sphere once, projected
// and rasterised as whole arrays: twenty thousand points must stay cheap on the GUI thread.
class SemanticCloud {
public:
    explicit SemanticCloud(const MatrixXfR& coordinates);

    std::size_t size() const { return static_cast<std::size_t>(points_.rows()); }

    MapProjection project(const MapView& view, QSize widget) const;

    // Every `stride`-th point as a premultiplied image of the widget's device pixels, nearer
    // points written over farther ones; the image carries `device_pixel_ratio`.
    static QImage render(const MapProjection& projection, QSize widget, double device_pixel_ratio, int stride,
                         QColor point);

    // The word nearest to `pointer` when it is closer than `max_distance` logical pixels.
    static std::optional<std::size_t> nearest(const MapProjection& projection, QPointF pointer, double max_distance);

    // The side of a point's square in device pixels: 2 at ratio 1, 3 at 1.5.
    static int point_size(double device_pixel_ratio);

private:
    Eigen::Matrix<float, Eigen::Dynamic, 3> points_;
};

}  // namespace tavrin::ui
