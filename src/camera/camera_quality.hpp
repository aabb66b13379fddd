#pragma once

#include "camera/capture_source.hpp"
#include "contracts/feature_sample.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin {

// The camera's state as a plain map that the interface polls and sessions store. One mutex guards
// it; every operation below is one locked update, and nothing calls out while holding the lock.
// A failed run stays failed until the next start: later frames do not mark it streaming again.
class CameraQuality {
public:
    CameraQuality();

    // A copy. A map that says active and "streaming" but whose last frame is more than
    // STALE_FRAME_S older than `now_ns` reads as interrupted; the stored map is not changed.
    Json snapshot(std::int64_t now_ns) const;
    bool has_error() const;

    // The map of a fresh start: "starting", counters at zero.
    void reset_for_start();
    void record_route(const std::string& name, const std::vector<std::string>& attempted_backends,
                      const std::string& backend_requested);
    void record_format(const CaptureFormat& format, double nominal_fps, bool is_file);

    // "interrupted", or "reconnecting" once reconnects have begun, since `started_ns`.
    void mark_interrupted(std::int64_t started_ns, bool reconnecting);
    // A good frame read at `frame_ns`; a recovery counts one more in `recovery_count`.
    void mark_streaming(std::int64_t frame_ns, bool recovered);
    void record_capture(double actual_fps, std::int64_t captured_frames, std::int64_t newly_dropped);

    // Takes in a processed sample. A frame captured during or before the latest interruption gets
    // quality 0 and "camera_interrupted"; returns whether it was such a frame.
    bool record_sample(FeatureSample& sample, double processed_fps, std::int64_t processed_frames);

    void record_error(const std::string& message);
    // Threads ended: inactive and, unless an error is recorded, "stopped".
    void mark_stopped();
    // After `stop` waited: "camera_shutdown_pending" while a thread still runs.
    void mark_stop_result(bool threads_alive);

private:
    void mark_inactive_locked();

    mutable std::mutex mutex_;
    Json map_;
};

}  // namespace tavrin
