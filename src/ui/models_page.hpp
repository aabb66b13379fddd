#pragma once

#include <QWidget>

namespace tavrin::ui {

// Page 5: the selected participant's personal response models.
class ModelsPage : public QWidget {
    Q_OBJECT
public:
    explicit ModelsPage(QWidget* parent = nullptr);
};

}  // namespace tavrin::ui
