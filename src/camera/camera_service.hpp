#pragma once

#include "camera/capture_source.hpp"
#include "camera/device_list.hpp"
#include "contracts/feature_sample.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "vision/face_tracker.hpp"

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {

// Refused because the participant has not consented to what was asked.
class PermissionError : public Error {
public:
    using Error::Error;
};

// Called on the service's own threads; a callback that throws is logged and otherwise ignored.
// Receivers hand data to the GUI thread themselves. `stop` may be called from inside any of them.
struct CameraCallbacks {
    // Every processed sample, in capture order (processing thread). Also while interrupted, with
    // quality 0 and "camera_interrupted".
    std::function<void(const FeatureSample&)> on_sample;
    // Every good frame as read, 8-bit BGR (capture thread). Do not write into it; copy to keep it.
    std::function<void(const cv::Mat& frame, std::int64_t capture_ns)> on_frame;
    // The failure sentence, on the thread that failed.
    std::function<void(const std::string& message)> on_error;
};

// What the service builds on. Defaults: the system's cameras, OpenCV capture and the shipped
// face models. Tests and fixtures pass a StaticDeviceList and a VideoFileCameraOpener here to run
// the real service on a video file as if it were a camera (see video_file_camera.hpp).
struct CameraServiceOptions {
    std::shared_ptr<DeviceList> devices;
    std::shared_ptr<CaptureOpener> opener;
    FaceTrackerOptions tracker;  // its still-image mode is ignored: the service tracks video
};

// One camera run's source and format.
struct CameraRequest {
    CaptureTarget source = 0;       // camera index, or a local video file
    int width = 640;
    int height = 480;
    double fps = 30.0;
    std::optional<std::filesystem::path> retention_dir;  // record from the first frame
    bool realtime = true;           // video files: deliver frame n no earlier than n / rate
    std::optional<DeviceRecord> device;  // the chosen camera: opened only if it still resolves

    static CameraRequest camera(const DeviceRecord& device, int width = 640, int height = 480, double fps = 30.0);
    // A plain index without a device record: opened as is, never reconnected.
    static CameraRequest camera_index(int index);
    static CameraRequest video_file(const std::filesystem::path& file, bool realtime = true);
};

struct CameraRun;
struct CameraCore;

// Consent-gated acquisition from one camera (or a local video file) on three threads:
// "tavrin-capture" reads and timestamps frames at read completion, "tavrin-vision" tracks the face
// and extracts features, "tavrin-recorder" writes opt-in raw video. Bounded queues (3 frames, 90
// recording items) drop their oldest item instead of delaying capture. A camera that stops
// delivering is waited for and reconnected to by identity, never replaced by another device.
//
// The state is reported by `get_quality`, a copy of a plain map (see CameraQuality). Public
// operations are for one controlling thread (the GUI or a session runtime); `stop` may also be
// called from the callbacks. Destroying the service stops it; a thread still stuck in a driver
// call after that is left to finish on its own, touching only state it shares ownership of, and
// calls no callback any more.
class CameraService {
public:
    explicit CameraService(CameraCallbacks callbacks = {}, CameraServiceOptions options = {});
    ~CameraService();
    CameraService(const CameraService&) = delete;
    CameraService& operator=(const CameraService&) = delete;

    // After the privacy screen was accepted; raw video is kept only with `retain_video`.
    void grant_consent(bool retain_video = false);
    // Stops, then forgets both consents.
    void revoke_consent();

    // Checks consent and the request, then starts the three threads. Throws PermissionError for
    // missing consent, tavrin::Error for a running camera, an invalid format or a missing file.
    // Opening happens on the capture thread; its failure arrives through `on_error` and the map.
    void start(const CameraRequest& request);

    // Asks the threads to end and waits up to 5 s for each. Called from a callback it only asks.
    void stop();
    // True while any of the three threads is alive.
    bool running() const;

    // Records the rest of this run into `directory` (created, never overwritten), from the next
    // frame. Needs both consents and a running camera without a recorder.
    void begin_recording(const std::filesystem::path& directory);

    Json get_quality() const;
    // The latest sample while streaming, if captured within STALE_FRAME_S; else null.
    std::shared_ptr<const FeatureSample> get_timestamped_sample() const;

    // The cameras this service can open (never opens one).
    std::vector<DeviceRecord> enumerate_devices() const;

private:
    void join_finished_threads();
    void wait_for_threads(double timeout_s);

    std::shared_ptr<CameraCore> core_;
    std::shared_ptr<CameraRun> run_;
    std::vector<std::thread> threads_;
    std::mutex control_mutex_;
    std::atomic<bool> camera_consent_{false};
    std::atomic<bool> video_consent_{false};
};

}  // namespace tavrin
