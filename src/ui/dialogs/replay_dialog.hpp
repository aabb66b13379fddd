#pragma once

#include "ui/dialogs/replay_reader.hpp"

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace tavrin {
class ResearchStore;
}

namespace tavrin::ui {

class LineChart;

// Plays a session's retained recordings back on their capture clock, with the tracked landmarks,
// the recorded response quality and the probe shown at each moment.
class ReplayDialog : public QDialog {
    Q_OBJECT
public:
    // Fails with the timeline's sentence when the session has no replayable recording.
    ReplayDialog(ResearchStore& store, const std::string& session_id, QWidget* parent = nullptr);

    void seek(int index);
    void toggle();
    void step();
    void done(int result) override;

    const ReplayReader& reader() const { return reader_; }
    bool playing() const { return playing_; }
    // The picture as decoded, before scaling to the label; null when the frame could not be decoded.
    const QImage& frame_image() const { return frame_image_; }
    QLabel* picture() const { return picture_; }
    QLabel* info() const { return info_; }
    QSlider* slider() const { return slider_; }
    QTimer* play_timer() const { return timer_; }
    LineChart* quality_chart() const { return quality_chart_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_picture();

    ReplayReader reader_;
    bool playing_ = false;
    QImage frame_image_;
    QLabel* picture_ = nullptr;
    QLabel* info_ = nullptr;
    LineChart* quality_chart_ = nullptr;
    QSlider* slider_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace tavrin::ui
