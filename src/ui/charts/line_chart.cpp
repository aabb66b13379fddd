/*
 * Paints a series as a line over four horizontal grid lines and shows the value nearest the
 * pointer as a tooltip. set_values replaces the series and schedules a repaint. Painting goes from
 * index to x position and index_at goes back, so both must use the same left edge and plot width.
 */
#include "ui/charts/line_chart.hpp"

#include "ui/plain_text.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin::ui {

LineChart::LineChart(QString title, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), color_(std::move(color)) {
    setMinimumHeight(200);
    // Without tracking, Qt sends move events only while a button is held, and the hover text would
    // not appear.
    setMouseTracking(true);
}

void LineChart::set_values(std::vector<double> values) {
    values_ = std::move(values);
    update();
}

// Leaves 45 pixels at the left and top, 20 at the right and 35 at the bottom. A 400 by 200 widget
// plots x from 45 to 380 and y from 45 to 165. index_at repeats the 45 and 65.
QRectF LineChart::plot_rect() const { return QRectF(45, 45, width() - 65, height() - 80); }

// With five values and a 465 pixel wide widget, x = 195 gives 150 / 400 * 4 = 1.5, which rounds to
// index 2. The lower bound of 1 on the width avoids a zero or negative divisor in a very narrow
// widget.
std::optional<int> LineChart::index_at(double x) const {
    if (values_.empty()) return std::nullopt;
    const double last = static_cast<double>(values_.size() - 1);
    // nearbyint rounds half to even in the default rounding mode.
    const double index = std::nearbyint((x - 45.0) / std::max(1, width() - 65) * last);
    return static_cast<int>(std::clamp(index, 0.0, last));
}

QString LineChart::hover_text(int index) const {
    return QString("Probe %1: %2")
        .arg(index + 1)
        .arg(QString::fromStdString(general_text(values_.at(static_cast<std::size_t>(index)), 5)));
}

void LineChart::paintEvent(QPaintEvent*) {
    const Palette& colors = paint_palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(colors.muted));
    painter.drawText(QPointF(16, 24), title_);

    const QRectF plot = plot_rect();
    painter.setPen(QPen(QColor(colors.line), 1));
    for (int i = 0; i <= 3; ++i) {
        const double y = plot.top() + i * plot.height() / 3.0;
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    if (values_.empty()) {
        painter.setPen(QColor(colors.muted));
        painter.drawText(plot, Qt::AlignCenter, "No completed measurements");
        return;
    }

    double smallest = std::numeric_limits<double>::infinity();
    double largest = -std::numeric_limits<double>::infinity();
    for (const double value : values_) {
        if (!std::isfinite(value)) continue;
        smallest = std::min(smallest, value);
        largest = std::max(largest, value);
    }
    // The scale reaches down to zero or below: values from 2 to 5 are drawn on 0 to 5. The tiny
    // minimum span keeps the division below from hitting zero when all values are 0 or none is
    // finite.
    const double lo = std::isfinite(smallest) ? std::min(0.0, smallest) : 0.0;
    const double hi = std::max(std::isfinite(largest) ? largest : lo, lo + 0.000001);
    const std::size_t n = values_.size();
    const double step = plot.width() / static_cast<double>(std::max<std::size_t>(1, n - 1));

    // A value that is not a number breaks the line instead of bending it to an edge.
    painter.setPen(QPen(color_.value_or(QColor(colors.accent)), 2));
    QPolygonF run;
    // A run of one point is drawn as a dot, because a line needs two points and an isolated value
    // would vanish.
    const auto flush = [&] {
        if (run.size() == 1) painter.drawPoints(run);
        if (run.size() > 1) painter.drawPolyline(run);
        run.clear();
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(values_[i])) {
            flush();
            continue;
        }
        const double x = plot.left() + static_cast<double>(i) * step;
        const double y = plot.bottom() - (values_[i] - lo) / (hi - lo) * plot.height();
        run << QPointF(x, y);
    }
    // The loop flushes only at gaps, so the final run still has to be drawn.
    flush();

    painter.setPen(QColor(colors.muted));
    painter.drawText(QPointF(5, 50), QString::fromStdString(general_text(hi, 2)));
    painter.drawText(QPointF(5, plot.bottom()), QString::fromStdString(general_text(lo, 2)));
    painter.drawText(QPointF(plot.left(), height() - 12), "Probe 1");
    painter.drawText(QPointF(width() - 90, height() - 12), QString::number(n));
}

void LineChart::mouseMoveEvent(QMouseEvent* event) {
    const auto index = index_at(event->position().x());
    if (index) QToolTip::showText(event->globalPosition().toPoint(), plain_tooltip(hover_text(*index)), this);
    QWidget::mouseMoveEvent(event);
}

}  // namespace tavrin::ui
