/*
 * Implements the state shared by the camera threads: failure reporting, the end-of-thread check,
 * the mutex-guarded recording request and the frame rate measurement.
 */
#include "camera/camera_run.hpp"

#include "config/log.hpp"

namespace tavrin {

CameraCore::CameraCore(CameraCallbacks callbacks_in, CameraServiceOptions options)
    : callbacks(std::move(callbacks_in)),
      devices(std::move(options.devices)),
      opener(std::move(options.opener)),
      tracker(std::move(options.tracker)) {}

void CameraCore::report_error(const std::string& message) {
    Logger().warning("Camera: " + message);
    // Recorded before the callback runs, so a receiver that polls the map already finds the
    // failure.
    quality.record_error(message);
    if (callbacks.on_error) gate.call("Camera error callback failed", [&] { callbacks.on_error(message); });
}

CameraRun::CameraRun(std::shared_ptr<CameraCore> core_in, CameraRequest request_in)
    : core(std::move(core_in)), request(std::move(request_in)), retention_dir_(request.retention_dir) {}

// An unset event counts as alive, so a new run reads as running even before its threads get
// scheduled.
bool CameraRun::any_thread_alive() const {
    for (const ThreadEvent& event : thread_ended) {
        if (!event.is_set()) return true;
    }
    return false;
}

std::optional<std::filesystem::path> CameraRun::pending_retention() const {
    std::lock_guard lock(retention_mutex_);
    return retention_dir_;
}

void CameraRun::request_retention(const std::filesystem::path& directory) {
    std::lock_guard lock(retention_mutex_);
    retention_dir_ = directory;
}

// Counts intervals, not frames: 31 times spanning 1.0 s give 30.0. Fewer than two times, or a span
// that is not positive, give 0 instead of a division by zero.
double RateWindow::add(std::int64_t time_ns) {
    times_.push_back(time_ns);
    if (times_.size() > RATE_WINDOW_FRAMES) times_.pop_front();
    if (times_.size() < 2 || times_.back() <= times_.front()) return 0.0;
    return static_cast<double>(times_.size() - 1) * 1e9 / static_cast<double>(times_.back() - times_.front());
}

}  // namespace tavrin
