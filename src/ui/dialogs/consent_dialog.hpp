#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace tavrin::ui {

// The privacy screen shown before every camera start. Accepting needs the consent box; keeping
// raw video is a separate, optional box that never enables the start by itself.
class ConsentDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConsentDialog(QWidget* parent);

    QCheckBox* consent() const { return consent_; }
    QCheckBox* retain() const { return retain_; }
    QPushButton* accept_button() const { return accept_button_; }

private:
    QCheckBox* consent_;
    QCheckBox* retain_;
    QPushButton* accept_button_;
};

}  // namespace tavrin::ui
