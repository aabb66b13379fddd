#pragma once

#include <QPointF>
#include <QWidget>

#include <vector>

namespace tavrin::ui {

// Known relation (x) against a response feature (y), one dot per window, in the window's palette.
class ScatterPlot : public QWidget {
    Q_OBJECT
public:
    explicit ScatterPlot(QWidget* parent = nullptr);

    void set_points(std::vector<double> x, std::vector<double> y);
    const std::vector<double>& x() const { return x_; }
    const std::vector<double>& y() const { return y_; }

    // Where point `index` is drawn; equal values sit on the left or lower axis.
    QPointF point_position(std::size_t index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> x_;
    std::vector<double> y_;
};

}  // namespace tavrin::ui
