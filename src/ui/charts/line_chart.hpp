#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace tavrin::ui {

// A small painted line chart of one series, probe by probe, in the palette of its window.
class LineChart : public QWidget {
    Q_OBJECT
public:
    explicit LineChart(QString title = {}, std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);

    void set_values(std::vector<double> values);
    const std::vector<double>& values() const { return values_; }

    // The plot rectangle inside the widget.
    QRectF plot_rect() const;
    // The value index under a pointer x position (round half to even, clipped); none without values.
    std::optional<int> index_at(double x) const;
    // The hover text for a value index: "Probe {index + 1}: {value}".
    QString hover_text(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QString title_;
    std::optional<QColor> color_;
    std::vector<double> values_;
};

}  // namespace tavrin::ui
