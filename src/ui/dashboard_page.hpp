#pragma once

#include <QWidget>

namespace tavrin::ui {

// Page 4: the stored sessions under separate conditions.
class DashboardPage : public QWidget {
    Q_OBJECT
public:
    explicit DashboardPage(QWidget* parent = nullptr);
};

}  // namespace tavrin::ui
