/*
 * Builds the camera page from choice boxes, a preview, a checklist and buttons, and holds no
 * camera logic. Each button emits one of the page's signals, and an outside controller reacts to
 * it and fills the labels through the accessors. The preview label serves both for pictures and
 * for messages, which show_preview_text swaps in.
 */
#include "ui/pages/camera_page.hpp"

#include "ui/page.hpp"
#include "ui/widgets.hpp"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

// A selected text that is not among the items falls back to the first one: "25" for the frame rate
// is not found, so index -1 becomes 0 and "30" is chosen.
QComboBox* choice(const QStringList& items, const QString& selected, const QString& name) {
    auto* box = new QComboBox;
    box->addItems(items);
    const int index = box->findText(selected);
    box->setCurrentIndex(index >= 0 ? index : 0);
    box->setAccessibleName(name);
    return box;
}

}  // namespace

CameraPage::CameraPage(const QString& resolution, const QString& fps, QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout = page_layout(this, "Camera & signal quality",
                                      "Measured frame rate and observable tracking quality. No word inference is shown "
                                      "in this view.");

    // Left empty here; the controller adds the devices it finds.
    camera_choice_ = new QComboBox;
    camera_choice_->setMinimumWidth(280);
    camera_choice_->setAccessibleName("Camera");
    // The controller splits these texts on " × " to get width and height, so a new item must keep
    // that exact form.
    resolution_ = choice({"640 × 480", "1280 × 720", "1920 × 1080"}, resolution, "Resolution");
    fps_ = choice({"30", "60"}, fps, "Frame rate");
    auto* devices = new QHBoxLayout;
    devices->addWidget(camera_choice_);
    devices->addWidget(button("Refresh devices", [this] { emit refresh_requested(); }));
    open_video_file_ = button("Open a video file…", [this] { emit video_file_requested(); });
    open_video_file_->setObjectName("openVideoFile");
    devices->addWidget(open_video_file_);
    devices->addWidget(resolution_);
    devices->addWidget(fps_);
    devices->addStretch(1);
    layout->addLayout(devices);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(18);
    Card preview_card = card();
    // Thin vertical margins around the picture keep the camera buttons in view on a 720-pixel screen.
    preview_card.layout->setContentsMargins(24, 8, 24, 8);
    preview_ = label("Camera is off\n\nAccept consent to start a local preview.", "subtitle", true);
    preview_->setAlignment(Qt::AlignCenter);
    // The controller scales frames to the label's size, so this is also the smallest picture box.
    // At that size a 1280 × 720 frame is limited by the width and becomes 520 by about 292.
    preview_->setMinimumSize(520, 330);
    preview_card.layout->addWidget(preview_);
    // Stretch 3 against 2 for the checklist gives the preview about three fifths of the width.
    cards->addWidget(preview_card.frame, 3);
    Card checklist = card("Quality checklist");
    quality_text_ = label("No camera measurements yet.", "subtitle", true);
    checklist.layout->addWidget(quality_text_);
    checklist.layout->addStretch(1);
    ready_label_ = label("Not ready", "cardTitle");
    checklist.layout->addWidget(ready_label_);
    quality_hint_ = label("", "subtitle", true);
    checklist.layout->addWidget(quality_hint_);
    cards->addWidget(checklist.frame, 2);
    layout->addLayout(cards);

    auto* controls = new QHBoxLayout;
    enable_camera_ = button("Review consent & start camera", [this] { emit start_requested(); });
    enable_camera_->setObjectName("startCamera");
    stop_camera_ = button("Stop camera", [this] { emit stop_requested(); });
    controls->addWidget(enable_camera_);
    controls->addWidget(stop_camera_);
    controls->addStretch(1);
    layout->addLayout(controls);
    resume_button_ = button(
        "Resume paused session", [this] { emit resume_requested(); }, true);
    // Hidden from the start; whoever handles a paused session has to show it.
    resume_button_->hide();
    layout->addWidget(resume_button_, 0, Qt::AlignLeft);
    layout->addWidget(
        label("Iris size and gaze are image-derived proxies. Webcam sensor exposure timestamps, pupil "
              "diameter, severe glasses reflections and physiological sensitivity are not calibrated "
              "measurements.",
              "subtitle", true));
    layout->addStretch(1);
}

// A QLabel holds either a picture or a text, so the next frame set on it replaces this message
// without further clean-up.
void CameraPage::show_preview_text(const QString& text) {
    preview_->setPixmap(QPixmap());
    preview_->setText(text);
}

}  // namespace tavrin::ui
