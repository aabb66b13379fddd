/*
 * Lays out the consent screen and wires its buttons. The consent box controls whether the accept
 * button can be pressed, while the retention box has no connection here and is simply read through
 * its getter. Accept and Cancel end the dialog with the usual QDialog results, so a caller checks
 * the result first and then reads the retention choice.
 */
#include "ui/dialogs/consent_dialog.hpp"

#include "ui/widgets.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin::ui {

ConsentDialog::ConsentDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Tavrin · Camera consent");
    resize_to_fit(this, QSize(630, 590));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(18);
    layout->addWidget(label("YOUR DATA, ON THIS COMPUTER", "eyebrow"));
    layout->addWidget(label("Before the camera starts", "title"));
    layout->addWidget(label(
        "Tavrin captures live camera images and analyzes facial landmarks, eye geometry, head movement and local "
        "motion. Derived features, stimulus timings and experiment results are saved locally.\n\n"
        "Raw video is discarded unless you separately opt in below. Nothing is uploaded; there is no telemetry. A "
        "visible camera indicator remains on during acquisition. Stop Camera ends capture.\n\n"
        "You can delete sessions, recordings, participants or all research data in the application. Exports you copy "
        "elsewhere must be deleted separately.\n\n"
        "This is experimental research. Webcam signals may carry no useful information, and predictions can be "
        "wrong. Participate voluntarily and use only controlled word targets.",
        "subtitle", true));
    consent_ = new QCheckBox("I consent to local camera analysis and derived research data storage.");
    consent_->setObjectName("consentAnalysis");
    layout->addWidget(consent_);
    retain_ = new QCheckBox("Retain raw video and landmarks for this research session (optional).");
    retain_->setObjectName("retainVideo");
    layout->addWidget(retain_);
    layout->addStretch(1);

    auto* row = new QHBoxLayout;
    row->addWidget(button("Cancel", [this] { reject(); }));
    row->addStretch(1);
    accept_button_ = button("Accept and enable camera", [this] { accept(); });
    accept_button_->setObjectName("consentAccept");
    // Has to agree with the consent box, which starts unchecked. The toggled signal fires only on
    // a change, so without this line the button would be usable before any consent.
    accept_button_->setEnabled(false);
    row->addWidget(accept_button_);
    layout->addLayout(row);
    // The new check state goes straight into setEnabled, so clearing the box again also locks the
    // button again.
    connect(consent_, &QCheckBox::toggled, accept_button_, &QPushButton::setEnabled);
}

}  // namespace tavrin::ui
