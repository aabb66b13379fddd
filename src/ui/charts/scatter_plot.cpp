/*
 * Paints paired values as dots between two axis lines, or a message when either list is empty.
 * point_position stretches each list from its own minimum to its own maximum, so the axes do not
 * mark zero.
 */
#include "ui/charts/scatter_plot.hpp"

#include "ui/theme.hpp"

#include <QPainter>

#include <algorithm>

namespace tavrin::ui {

namespace {

constexpr double kLeft = 40.0;
constexpr double kTop = 40.0;
constexpr double kRightMargin = 20.0;
constexpr double kBottomMargin = 30.0;
constexpr double kPointRadius = 4.0;
// Keeps a single repeated value from dividing by zero.
constexpr double kRangeFloor = 0.00000001;

}  // namespace

ScatterPlot::ScatterPlot(QWidget* parent) : QWidget(parent) { setMinimumHeight(260); }

void ScatterPlot::set_points(std::vector<double> x, std::vector<double> y) {
    x_ = std::move(x);
    y_ = std::move(y);
    update();
}

// Needs non-empty lists and an index valid in both. In a 370 by 260 widget the x span is 300
// pixels, so 4 among 2, 4 and 6 lands at 40 + 0.5 * 300 = 190, and y runs from 230 up to 50. This
// leaves 10 pixels between the extreme dots and the axis ends. If all values are equal, the offset
// is 0 and the dots sit on the axis.
QPointF ScatterPlot::point_position(std::size_t index) const {
    const auto [x_min, x_max] = std::minmax_element(x_.begin(), x_.end());
    const auto [y_min, y_max] = std::minmax_element(y_.begin(), y_.end());
    const double w = width();
    const double h = height();
    return {kLeft + (x_[index] - *x_min) / std::max(*x_max - *x_min, kRangeFloor) * (w - kLeft - 30.0),
            h - kBottomMargin - (y_[index] - *y_min) / std::max(*y_max - *y_min, kRangeFloor) * (h - 80.0)};
}

void ScatterPlot::paintEvent(QPaintEvent*) {
    const Palette& colors = paint_palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(colors.muted));
    painter.drawText(QPointF(20, 25), "Known target relation vs baseline-corrected response feature");
    if (x_.empty() || y_.empty()) {
        painter.drawText(rect(), Qt::AlignCenter, "No valid labeled windows for this channel");
        return;
    }
    const double w = width();
    const double h = height();
    painter.setPen(QPen(QColor(colors.line), 1));
    painter.drawLine(QPointF(kLeft, h - kBottomMargin), QPointF(w - kRightMargin, h - kBottomMargin));
    painter.drawLine(QPointF(kLeft, kTop), QPointF(kLeft, h - kBottomMargin));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(colors.accent));
    // Lists of different length are painted up to the shorter one, which keeps the index valid in
    // both.
    const std::size_t count = std::min(x_.size(), y_.size());
    for (std::size_t index = 0; index < count; ++index) {
        painter.drawEllipse(point_position(index), kPointRadius, kPointRadius);
    }
}

}  // namespace tavrin::ui
