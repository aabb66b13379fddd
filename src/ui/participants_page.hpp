#pragma once

#include <QWidget>

namespace tavrin::ui {

// Page 3: pseudonymous participants.
class ParticipantsPage : public QWidget {
    Q_OBJECT
public:
    explicit ParticipantsPage(QWidget* parent = nullptr);
};

}  // namespace tavrin::ui
