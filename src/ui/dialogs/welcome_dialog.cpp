/*
 * Builds a modal page of fixed text with a single button that accepts the dialog. It stores
 * nothing itself, so acting on the answer is left to whoever runs it.
 */
#include "ui/dialogs/welcome_dialog.hpp"

#include "ui/widgets.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin::ui {

WelcomeDialog::WelcomeDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Welcome to Tavrin");
    setModal(true);
    resize_to_fit(this, QSize(630, 430));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(36, 32, 36, 32);
    layout->setSpacing(22);
    layout->addWidget(label("MEASUREMENT BEFORE ASSUMPTION", "eyebrow"));
    layout->addWidget(label("Welcome to Tavrin", "title"));
    layout->addWidget(
        label("A local platform for investigating whether time-locked eye and facial responses can support "
              "hidden-word inference. This hypothesis can fail, and exact-word performance may remain "
              "near chance.",
              "subtitle", true));
    layout->addWidget(
        label("Set up a live camera, then privately choose a supported word. Tavrin chooses the probes, "
              "reads this session against itself and separately confirms the finalists. No prior "
              "calibration is required, and no word is accepted when the evidence checks fail.",
              "subtitle", true));
    // The stretch takes up the spare height, which keeps the text at the top and the button at the
    // bottom.
    layout->addStretch(1);
    auto* start = button(
        "Set up word inference", [this] { accept(); }, true);
    // Enter accepts as well. Escape or closing the window rejects instead, so the dialog's result
    // tells the two ways out apart.
    start->setDefault(true);
    layout->addWidget(start, 0, Qt::AlignLeft);
}

}  // namespace tavrin::ui
