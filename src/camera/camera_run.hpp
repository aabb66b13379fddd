#pragma once

// Internal to the camera service: the state its three threads share and their loops.

#include "camera/callback_gate.hpp"
#include "camera/camera_constants.hpp"
#include "camera/camera_quality.hpp"
#include "camera/camera_service.hpp"
#include "camera/latest_queue.hpp"
#include "camera/session_recorder.hpp"
#include "camera/shared_slot.hpp"
#include "core/thread_event.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// Lives as long as the service or any thread that outlived it.
struct CameraCore {
    CameraCore(CameraCallbacks callbacks, CameraServiceOptions options);

    // Logs "Camera: {message}", records the failure in the map and calls `on_error`.
    void report_error(const std::string& message);

    CameraCallbacks callbacks;
    CallbackGate gate;
    CameraQuality quality;
    SharedSlot<const FeatureSample> latest_sample;
    std::shared_ptr<DeviceList> devices;
    std::shared_ptr<CaptureOpener> opener;
    FaceTrackerOptions tracker;
};

struct FrameItem {
    cv::Mat frame;
    std::int64_t capture_ns = 0;
    std::int64_t sequence = 0;
    std::vector<std::string> flags;  // ["camera_frame_dropped"] after a gap or a recovery
};

struct RecordingItem {
    cv::Mat frame;
    std::int64_t capture_ns = 0;
    std::int64_t sequence = 0;
    std::optional<double> source_pts_ms;
};

enum class WorkerThread { capture = 0, processing = 1, recording = 2 };

// One start-to-end camera run; each run has its own queues and events.
struct CameraRun {
    CameraRun(std::shared_ptr<CameraCore> core, CameraRequest request);

    bool is_file() const { return std::holds_alternative<std::filesystem::path>(request.source); }
    ThreadEvent& ended(WorkerThread thread) { return thread_ended[static_cast<std::size_t>(thread)]; }
    bool any_thread_alive() const;

    // The folder to record into, if recording was asked for and no recorder exists yet.
    std::optional<std::filesystem::path> pending_retention() const;
    void request_retention(const std::filesystem::path& directory);

    const std::shared_ptr<CameraCore> core;
    const CameraRequest request;
    ThreadEvent stop;
    ThreadEvent capture_done;
    ThreadEvent processing_done;
    std::array<ThreadEvent, 3> thread_ended;
    LatestQueue<FrameItem> frames{FRAME_QUEUE_CAPACITY};
    LatestQueue<RecordingItem> recordings{RECORDING_QUEUE_CAPACITY};
    SharedSlot<SessionRecorder> recorder;

private:
    mutable std::mutex retention_mutex_;
    std::optional<std::filesystem::path> retention_dir_;
};

// Frames per second over a sliding window of the last RATE_WINDOW_FRAMES times.
class RateWindow {
public:
    double add(std::int64_t time_ns);
    void clear() { times_.clear(); }

private:
    std::deque<std::int64_t> times_;
};

void run_capture(CameraRun& run);
void run_processing(CameraRun& run);
void run_recording(CameraRun& run);

}  // namespace tavrin
