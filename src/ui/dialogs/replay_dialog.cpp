/*
 * Shows a recorded session frame by frame, moved by the slider or by a play timer. The slider
 * holds the current position: a change of its value calls seek(), which has the reader decode the
 * frame, keeps the unscaled picture and updates label and text. Playback is a chain of single-shot
 * timers in which step() moves the slider one frame and arms the timer with the recorded gap to
 * that frame. Closing the dialog breaks the chain and lets go of the video file.
 */
#include "ui/dialogs/replay_dialog.hpp"

#include "storage/research_store.hpp"
#include "ui/charts/line_chart.hpp"
#include "ui/pages/session_records.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace tavrin::ui {

ReplayDialog::ReplayDialog(ResearchStore& store, const std::string& session_id, QWidget* parent)
    : QDialog(parent),
      reader_(recording_timeline(store.session_dir(session_id)), trial_payloads(store.events(session_id))) {
    setWindowTitle("Tavrin · Synchronized session replay");
    resize_to_fit(this, QSize(980, 820));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label("RETAINED LOCAL RECORDING", "eyebrow"));
    picture_ = new QLabel;
    picture_->setMinimumHeight(370);
    picture_->setAlignment(Qt::AlignCenter);
    // The picture follows the dialog's size; it must not push the dialog to the video's size.
    picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(picture_, 1);
    info_ = label({}, "subtitle", true);
    layout->addWidget(info_);
    quality_chart_ = new LineChart("Recorded response quality");
    quality_chart_->setMaximumHeight(170);
    quality_chart_->set_values(reader_.qualities());
    layout->addWidget(quality_chart_);
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(0, reader_.frame_count() - 1);
    slider_->setAccessibleName("Frame");
    // The theme's style sheet leaves sliders unstyled, which draws them almost invisibly.
    const Palette& colors = paint_palette(parent ? parent : this);
    // %1 is the line colour and both %2 take the accent. The negative margin lets the handle stand
    // 6 px out of the 6 px groove on either side, 18 px in all, which fits the minimum height of
    // 24.
    slider_->setStyleSheet(QString("QSlider::groove:horizontal { height: 6px; border-radius: 3px; background: %1; }"
                                   "QSlider::sub-page:horizontal { border-radius: 3px; background: %2; }"
                                   "QSlider::handle:horizontal { width: 16px; margin: -6px 0; border-radius: 8px;"
                                   " background: %2; }")
                               .arg(colors.line, colors.accent));
    slider_->setMinimumHeight(24);
    layout->addWidget(slider_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(button("Play / pause", [this] { toggle(); }));
    buttons->addStretch(1);
    buttons->addWidget(button("Close", [this] { done(QDialog::Rejected); }));
    layout->addLayout(buttons);

    timer_ = new QTimer(this);
    // The gaps between frames differ, so the timer does not repeat; step() arms it anew with each
    // frame's own delay.
    timer_->setSingleShot(true);
    // Qt's default coarse timer may be off by about 5 percent; the precise type aims at the
    // millisecond.
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { step(); });
    connect(slider_, &QSlider::valueChanged, this, [this](int index) { seek(index); });
    // The slider already stands at 0 and emits no change, so the first frame has to be asked for
    // directly.
    seek(0);
}

void ReplayDialog::seek(int index) {
    if (index < 0 || index >= reader_.frame_count()) return;
    if (slider_->value() != index) {
        // A seek from code moves the slider along without seeking twice.
        const QSignalBlocker blocker(slider_);
        slider_->setValue(index);
    }
    const ReplayFrame frame = reader_.frame(index);
    // A QImage built on foreign memory does not own it, and the decoded matrix goes away with this
    // function, hence the copy(). The step passes the true row length in bytes, and BGR888 matches
    // OpenCV's channel order.
    frame_image_ = frame.image.empty()
                       ? QImage()
                       : QImage(frame.image.data, frame.image.cols, frame.image.rows,
                                static_cast<qsizetype>(frame.image.step), QImage::Format_BGR888)
                             .copy();
    info_->setText(frame.info);
    show_picture();
}

void ReplayDialog::show_picture() {
    if (frame_image_.isNull()) {
        picture_->clear();
        return;
    }
    // Scaling starts from the kept full-size picture each time, so repeated resizing does not
    // degrade it and needs no new decoding.
    picture_->setPixmap(QPixmap::fromImage(
        frame_image_.scaled(picture_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void ReplayDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    show_picture();
}

void ReplayDialog::toggle() {
    playing_ = !playing_;
    if (playing_) {
        // Play shows the next frame at once and does not wait for a first delay. On the last
        // frame, step() turns playing_ off again straight away.
        step();
    } else {
        timer_->stop();
    }
}

void ReplayDialog::step() {
    const int current = slider_->value();
    if (current >= reader_.frame_count() - 1) {
        playing_ = false;
        return;
    }
    // Read before the slider moves, since the delay belongs to the gap after the current frame.
    const int delay_ms = reader_.delay_to_next_ms(current);
    // The change signal runs seek(), so the new frame is decoded and shown before the timer is
    // armed. Called while paused, step() moves one frame and stops there.
    slider_->setValue(current + 1);
    if (playing_) timer_->start(delay_ms);
}

void ReplayDialog::done(int result) {
    // Close, Escape and the window's close button all end in done(). The timer stops first so that
    // no later step() reopens the video after the release.
    timer_->stop();
    playing_ = false;
    reader_.release();
    QDialog::done(result);
}

}  // namespace tavrin::ui
