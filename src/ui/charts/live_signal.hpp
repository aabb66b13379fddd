#pragma once

#include "camera/camera_service.hpp"
#include "core/json.hpp"
#include "experiments/readiness.hpp"
#include "ui/session/camera_readiness.hpp"
#include "ui/session/session_samples.hpp"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tavrin {
class WindowBuilder;
}

namespace tavrin::ui {

// The live camera signal behind the camera page and every camera session: one camera service
// per run, the window builder the worker cuts responses from, the session's sample chunks and
// the twice-a-second readiness decision. Controlled from the GUI thread; the camera threads
// reach it only through atomics, the sample lock and queued signals, never the session worker.
class LiveSignal : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kStableNs = 1'000'000'000;

    // `options` chooses the cameras and how they open (a video file in tests and fixtures).
    explicit LiveSignal(CameraServiceOptions options = {}, QObject* parent = nullptr);
    ~LiveSignal() override;

    std::vector<DeviceRecord> devices() const;
    // Stops any previous run, then starts a new one. Throws tavrin::Error when the previous
    // camera is still closing, or the service's own error for a refused start.
    void start(const DeviceRecord& device, int width, int height, int fps, bool retain_video);
    // The same on a local video file paced at its own rate, with `information` describing it
    // (video_file_information). Sessions on it are marked as test fixtures.
    void start_file(const std::filesystem::path& file, Json information);
    // Ends the run: late frames and errors of it are ignored; buffered samples are written.
    void stop();
    bool exists() const { return service_ != nullptr; }
    bool running() const;
    // The camera's quality record, or an empty map without a camera.
    Json quality() const;
    // What a camera session stores about its signal: the quality record, and for a video file
    // its description, "source" "video_file" and "test_fixture" true.
    Json camera_information() const;
    // The running or last video file's description; null when the source is a camera.
    const Json& video_file() const { return video_file_; }
    void begin_recording(const std::filesystem::path& directory);
    // Raw video opt-in of the current run.
    bool retain_video() const { return retain_video_; }

    const std::shared_ptr<WindowBuilder>& window_builder() const { return builder_; }
    SessionSamples& samples() { return samples_; }
    std::uint64_t generation() const { return generation_; }

    // The quality tick: readiness now, and whether it has held for a full second of ticks.
    struct Tick {
        SignalReadiness readiness;
        bool stable = false;
        QString recovery_text;
    };
    Tick tick(double quality_threshold);
    // Usable now and usable at every tick for at least a second.
    bool camera_ready(double quality_threshold) const;
    SignalReadiness readiness(double quality_threshold) const;
    // The session worker's readiness provider: the pair of the last tick, read on the worker
    // thread. It shares the pair, so it stays valid whichever of the two objects goes first.
    ReadinessProvider readiness_provider() const;

signals:
    // Queued from the camera threads with the run's generation; older generations are stale.
    void frame(QImage image, quint64 generation);
    void error(QString message, quint64 generation);

private:
    void start_request(const CameraRequest& request, bool retain_video);
    void on_frame(const cv::Mat& frame, std::int64_t capture_ns, std::uint64_t generation);

    CameraServiceOptions options_;
    std::unique_ptr<CameraService> service_;
    std::shared_ptr<WindowBuilder> builder_;
    SessionSamples samples_;
    bool retain_video_ = false;
    Json video_file_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::int64_t> last_frame_ns_{0};
    std::int64_t usable_since_ns_ = 0;
    // Replaced whole by the GUI thread at every tick, so flag and text always belong together.
    struct RecoveryState {
        std::mutex mutex;
        std::pair<bool, std::string> pair{false, "Start the camera in Camera & signal."};
    };
    std::shared_ptr<RecoveryState> recovery_ = std::make_shared<RecoveryState>();
};

}  // namespace tavrin::ui
