#pragma once

#include "camera/camera_service.hpp"
#include "ui/charts/live_signal.hpp"

#include <QImage>
#include <QObject>
#include <QString>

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
    // The page's part of the 500 ms quality tick, after the readiness decision.
    void refresh(const LiveSignal::Tick& tick);

private:
    void display_frame(const QImage& image, quint64 generation);
    void camera_error(const QString& message, quint64 generation);
    // A running camera session pauses with `reason`.
    void pause_camera_session(const QString& reason);

    MainWindow& window_;
    CameraPage& page_;
    LiveSignal* live_;
    std::vector<DeviceRecord> devices_;
};

}  // namespace tavrin::ui
