/*
 * Binds a number field to the C locale for typing and display.
 */
#include "ui/decimal_spin_box.hpp"

#include <QLocale>

namespace tavrin::ui {

DecimalSpinBox::DecimalSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
    setLocale(QLocale::c());
    setDecimals(kDecimals);
}

QString DecimalSpinBox::textFromValue(double value) const {
    QLocale locale = QLocale::c();
    // Without this option 1234.5 would show as "1,234.5".
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', QLocale::FloatingPointShortest);
}

}  // namespace tavrin::ui
