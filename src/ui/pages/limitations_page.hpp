#pragma once

#include <QWidget>

namespace tavrin::ui {

// Page 8: the method's limitations, stated plainly.
class LimitationsPage : public QWidget {
    Q_OBJECT
public:
    explicit LimitationsPage(QWidget* parent = nullptr);
};

}  // namespace tavrin::ui
