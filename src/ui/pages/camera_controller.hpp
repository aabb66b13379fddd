#pragma once

#include "camera/camera_service.hpp"
#include "ui/charts/live_signal.hpp"

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tavrin::ui {

class CameraPage;
class MainWindow;

// The camera page's behaviour: device list, consent and start, stop, the throttled preview,
// errors and the page's share of the quality tick. A camera session that loses its signal is
// paused through the session controller, never ended here.
class CameraController : public QObject {
    Q_OBJECT
public:
    CameraController(MainWindow& window, CameraPage& page, CameraServiceOptions options = {});

    LiveSignal& live() { return *live_; }
    const LiveSignal& live() const { return *live_; }
    const std::vector<DeviceRecord>& devices() const { return devices_; }

    void enumerate_cameras();
    // "Review consent & start camera": the consent dialog, then a new camera run.
    void start_camera();
    void activate_camera(bool retain_video);
    void stop_camera();
    // "Open a video file…": the file chooser, then start_video_file (camera_video_file.cpp).
    void open_video_file();
    // Runs the camera service on the file, paced at its rate, as the session's signal source.
    // A file that cannot be used gets one sentence and starts nothing.
    bool start_video_file(const std::filesystem::path& file);
    // The page's part of the 500 ms quality tick, after the readiness decision.
    void refresh(const LiveSignal::Tick& tick);

private:
    void display_frame(const QImage& image, quint64 generation);
    void camera_error(const QString& message, quint64 generation);
    // A running camera session pauses with `reason`.
    void pause_camera_session(const QString& reason);
    // Why the signal is gone when nothing reports an error: a video file that ended, or a camera stop.
    QString signal_lost_text() const;
    // A running session on a video file that ended keeps that in its ledger ("video_file_ended").
    void record_video_file_end();

    MainWindow& window_;
    CameraPage& page_;
    LiveSignal* live_;
    std::vector<DeviceRecord> devices_;
    std::uint64_t file_end_recorded_ = 0;  // the camera run whose file end is in the ledger
};

}  // namespace tavrin::ui
