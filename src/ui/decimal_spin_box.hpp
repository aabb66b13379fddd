#pragma once

#include <QDoubleSpinBox>

namespace tavrin::ui {

// A decimal field that holds six decimals and shows the shortest text of its value ("0.95",
// "0.9995", "0.0001"), always with a "." whatever the desktop's locale: protocol values are
// exchanged as JSON, so what the field shows is what the file will hold.
class DecimalSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    static constexpr int kDecimals = 6;

    explicit DecimalSpinBox(QWidget* parent = nullptr);

    QString textFromValue(double value) const override;
};

}  // namespace tavrin::ui
