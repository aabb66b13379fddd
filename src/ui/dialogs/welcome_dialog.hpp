#pragma once

#include <QDialog>

namespace tavrin::ui {

// The first-run welcome: what the platform is for and that its hypothesis can fail.
class WelcomeDialog : public QDialog {
    Q_OBJECT
public:
    explicit WelcomeDialog(QWidget* parent);
};

}  // namespace tavrin::ui
