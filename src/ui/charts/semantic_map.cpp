/*
 * Shows the word cloud and lets the mouse turn, zoom and query it. Drags and wheel steps change
 * view_ and call begin_interaction(), which makes paintEvent() draw a thinned cloud; once input
 * pauses, settle() asks for the full one. Each paint also leaves its projection in points_, which
 * hover_word() searches, so hover answers match what was last painted.
 */
#include "ui/charts/semantic_map.hpp"

#include "config/appearance.hpp"
#include "semantics/vocabulary.hpp"
#include "ui/plain_text.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tavrin::ui {

namespace {

constexpr int kNeighbours = 20;
// Radians per pixel: a drag of 100 pixels turns the cloud by 0.8.
constexpr double kTurnPerPixel = 0.008;

// Rounds view values for the cache key, so that a change too small to see, such as 0.4 to 0.40004,
// reuses the image.
double round4(double value) { return std::round(value * 10000.0) / 10000.0; }

}  // namespace

SemanticMap::SemanticMap(std::shared_ptr<const Vocabulary> vocabulary, QWidget* parent)
    : QWidget(parent), vocabulary_(std::move(vocabulary)), settle_timer_(new QTimer(this)) {
    setMinimumHeight(300);
    // Without tracking, move events arrive only while a button is held, and hovering would show no
    // tooltip.
    setMouseTracking(true);
    settle_timer_->setSingleShot(true);
    settle_timer_->setInterval(kSettleMs);
    connect(settle_timer_, &QTimer::timeout, this, [this] { settle(); });
}

SemanticMap::~SemanticMap() = default;

const SemanticCloud& SemanticMap::cloud_points() {
    // The map coordinates are built on first use, so the page costs nothing until it is shown.
    if (!coords_) coords_ = std::make_unique<SemanticCloud>(vocabulary_->map_coordinates3d());
    return *coords_;
}

// An unknown word returns before anything changes, so the earlier marks stay. Neighbours are kept
// as vocabulary indices, which paintEvent() uses directly as rows of the projection. The marks are
// drawn over the cached image, so a new focus needs a repaint but no new render.
void SemanticMap::focus_word(const QString& word) {
    const std::string key = word.toStdString();
    const auto found = vocabulary_->index().find(key);
    if (found == vocabulary_->index().end()) return;
    focus_ = found->second;
    nearby_.clear();
    for (const ScoredWord& neighbour : vocabulary_->neighbors(key, kNeighbours)) {
        nearby_.insert(vocabulary_->index().at(neighbour.word));
    }
    update();
}

// Does not start an interaction, so a view set from code is drawn at full density unless the mouse
// is already moving the map.
void SemanticMap::set_view(const MapView& view) {
    view_ = view;
    view_.zoom = std::clamp(view_.zoom, kMinZoom, kMaxZoom);
    update();
}

std::optional<QString> SemanticMap::hover_word(QPointF position) const {
    if (!points_) return std::nullopt;
    // The projection holds every word even while the image is thinned, so a word whose dot is left
    // out can still be found.
    const auto index = SemanticCloud::nearest(*points_, position, kHoverPixels);
    if (!index) return std::nullopt;
    return QString::fromStdString(vocabulary_->words()[*index]);
}

namespace {

// A text on a translucent plate of the background colour: a zoomed cloud packs points under the
// caption and the focus word, which would otherwise be unreadable.
void draw_map_label(QPainter& painter, QPointF baseline, const QString& text, const QColor& ink, QColor plate) {
    const QFontMetricsF metrics(painter.font());
    // The text bounds are relative to the baseline origin, so they move with it before the padding
    // is added.
    const QRectF box = metrics.boundingRect(text).translated(baseline).adjusted(-4, -2, 4, 2);
    plate.setAlpha(215);
    painter.setPen(Qt::NoPen);
    painter.setBrush(plate);
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(ink);
    painter.drawText(baseline, text);
}

}  // namespace

void SemanticMap::paintEvent(QPaintEvent*) {
    const Palette& colors = paint_palette(this);
    const SemanticCloud& cloud = cloud_points();
    const int count = static_cast<int>(cloud.size());
    // With 20000 words the stride is 5, which draws 4000 points. Below 8000 words the integer
    // division gives 1 and nothing is thinned.
    const int stride = interacting_ ? std::max(1, count / kInteractivePoints) : 1;
    const double ratio = devicePixelRatioF() > 0.0 ? devicePixelRatioF() : 1.0;
    const QColor point(colors.point);
    // The ratio joins the key: a window moved to another screen needs a sharper or coarser image.
    const CacheKey key{round4(view_.yaw), round4(view_.pitch), round4(view_.zoom), width(), height(), ratio, stride,
                       point.rgba(), vocabulary_.get()};
    // Projected on every paint, even when the image is reused, because the marks and hover_word()
    // need the positions.
    MapProjection projection = cloud.project(view_, size());
    if (!cache_key_ || *cache_key_ != key) {
        cache_ = SemanticCloud::render(projection, size(), ratio, stride, point);
        cache_key_ = key;
        cache_stride_ = stride;
    }

    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), cache_);
    // Moved only after render() has read it; the marks below use points_.
    points_ = std::move(projection);

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(colors.neighbor));
    for (const std::size_t index : nearby_) {
        // The focus word gets its own larger dot below.
        if (focus_ && index == *focus_) continue;
        const QPointF at(points_->x[static_cast<Eigen::Index>(index)], points_->y[static_cast<Eigen::Index>(index)]);
        if (at.x() < 0 || at.x() > width() || at.y() < 0 || at.y() > height()) continue;
        painter.drawEllipse(at, 3.0, 3.0);
    }
    if (focus_) {
        const QPointF at(points_->x[static_cast<Eigen::Index>(*focus_)], points_->y[static_cast<Eigen::Index>(*focus_)]);
        painter.setBrush(QColor(colors.focus));
        painter.drawEllipse(at, 5.0, 5.0);
        draw_map_label(painter, at + QPointF(9, -8), QString::fromStdString(vocabulary_->words()[*focus_]),
                   QColor(colors.focus), QColor(colors.bg));
    }
    draw_map_label(painter, QPointF(14, 22), QString::fromStdString(grouped_count(count)) + " words · 3D inspection projection",
               QColor(colors.muted), QColor(colors.bg));
}

void SemanticMap::resizeEvent(QResizeEvent* event) {
    cache_key_.reset();
    QWidget::resizeEvent(event);
}

void SemanticMap::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) drag_ = event->position();
}

void SemanticMap::mouseReleaseEvent(QMouseEvent*) {
    drag_.reset();
    // Any release ends the drag and schedules settle().
    settle_timer_->start();
}

void SemanticMap::mouseMoveEvent(QMouseEvent* event) {
    const QPointF position = event->position();
    if (drag_) {
        const QPointF change = position - *drag_;
        view_.yaw += change.x() * kTurnPerPixel;
        view_.pitch += change.y() * kTurnPerPixel;
        // Each move adds only the distance since the previous one.
        drag_ = position;
        begin_interaction();
        return;
    }
    if (const auto word = hover_word(position)) {
        QToolTip::showText(event->globalPosition().toPoint(), plain_tooltip(*word), this);
    } else {
        QToolTip::hideText();
    }
}

void SemanticMap::wheelEvent(QWheelEvent* event) {
    // The factor is exponential, so equal steps forward and back cancel out within the limits. An
    // angle delta of 120 zooms by exp(0.1), about 1.105.
    view_.zoom = std::clamp(view_.zoom * std::exp(event->angleDelta().y() / 1200.0), kMinZoom, kMaxZoom);
    begin_interaction();
    event->accept();
}

void SemanticMap::begin_interaction() {
    interacting_ = true;
    // Starting a running timer restarts it, so settle() runs only after kSettleMs without further
    // input.
    settle_timer_->start();
    update();
}

void SemanticMap::settle() {
    interacting_ = false;
    // Forces a new render at the next paint, which uses stride 1 now that interacting_ is false.
    cache_key_.reset();
    update();
}

}  // namespace tavrin::ui
