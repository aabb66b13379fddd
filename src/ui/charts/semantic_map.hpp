#pragma once

#include "ui/charts/semantic_cloud.hpp"

#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <tuple>

class QTimer;

namespace tavrin {
class Vocabulary;
}

namespace tavrin::ui {

// The rotatable 3-D point cloud of the whole vocabulary with the looked-up word and its
// neighbours marked. The cloud is a cached image, re-rendered only when the view changes and
// thinned while the view moves; only the marks are drawn on every repaint.
class SemanticMap : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInteractivePoints = 4000;
    static constexpr int kSettleMs = 160;
    static constexpr double kMinZoom = 0.4;
    static constexpr double kMaxZoom = 5.0;
    static constexpr double kHoverPixels = 15.0;

    explicit SemanticMap(std::shared_ptr<const Vocabulary> vocabulary, QWidget* parent = nullptr);
    ~SemanticMap() override;

    // Marks the word and its 20 nearest neighbours.
    void focus_word(const QString& word);

    const MapView& view() const { return view_; }
    void set_view(const MapView& view);
    bool interacting() const { return interacting_; }
    std::optional<std::size_t> focus_index() const { return focus_; }
    const std::set<std::size_t>& nearby() const { return nearby_; }
    // The projection of the last paint; none before the first.
    const std::optional<MapProjection>& points() const { return points_; }
    // The cached cloud image and the stride it was drawn with.
    const QImage& cloud() const { return cache_; }
    int cloud_stride() const { return cache_stride_; }
    // The word a pointer at `position` would show as a tooltip.
    std::optional<QString> hover_word(QPointF position) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    using CacheKey = std::tuple<double, double, double, int, int, double, int, QRgb, const Vocabulary*>;

    const SemanticCloud& cloud_points();
    void begin_interaction();
    void settle();

    std::shared_ptr<const Vocabulary> vocabulary_;
    std::unique_ptr<SemanticCloud> coords_;
    MapView view_;
    std::optional<QPointF> drag_;
    std::optional<std::size_t> focus_;
    std::set<std::size_t> nearby_;
    QImage cache_;
    std::optional<CacheKey> cache_key_;
    int cache_stride_ = 0;
    std::optional<MapProjection> points_;
    bool interacting_ = false;
    QTimer* settle_timer_;
};

}  // namespace tavrin::ui
