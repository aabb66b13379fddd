#pragma once

#include <QString>

class QWidget;

namespace tavrin::ui {

// The first-session guide: a short walk through a first session, with and without a webcam.
QString first_session_guide();

// Shows the guide in a read-only text dialog.
void show_first_session_guide(QWidget* parent);

}  // namespace tavrin::ui
