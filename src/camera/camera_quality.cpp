/*
 * Keeps one mutex-guarded JSON map that describes the camera run. The constructor fills it as
 * stopped and reset_for_start replaces it for a new run; the mark and record methods then update
 * it as frames are read, samples are processed and threads end. Once an "error" key is present it
 * overrides the normal transitions, and only reset_for_start removes it. Readers get a copy from
 * snapshot, which judges the age of the last frame at reading time, so a silent camera shows as
 * interrupted even if no thread has reported it.
 */
#include "camera/camera_quality.hpp"

#include "camera/camera_constants.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

// NaN and infinity become null, so readers of the map meet either a usable number or an explicit
// absence.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json flag_list(const char* flag) { return Json::array({flag}); }

Json diagnostic_or_null(const Json& diagnostics, const char* key) {
    return diagnostics.is_object() && diagnostics.contains(key) ? diagnostics[key] : Json(nullptr);
}

// Needs `flags` to be sorted already, since the binary search relies on it, and keeps it sorted
// without duplicates. Adding "camera_interrupted" to ["camera_frame_dropped"] puts it second;
// adding it again changes nothing.
void add_flag(std::vector<std::string>& flags, const std::string& flag) {
    const auto position = std::lower_bound(flags.begin(), flags.end(), flag);
    if (position == flags.end() || *position != flag) flags.insert(position, flag);
}

}  // namespace

CameraQuality::CameraQuality() {
    map_ = Json::object();
    map_["active"] = false;
    map_["state"] = "stopped";
    map_["quality"] = 0.0;
    map_["actual_fps"] = 0.0;
    map_["flags"] = flag_list("camera_inactive");
}

Json CameraQuality::snapshot(std::int64_t now_ns) const {
    Json copy;
    {
        std::lock_guard lock(mutex_);
        copy = map_;
    }
    // The conditional yields a separate value, not a reference into `copy`, so the writes below
    // cannot change `last`.
    const Json& last = copy.contains("last_frame_ns") ? copy["last_frame_ns"] : Json(nullptr);
    // A run asked to stop whose threads have not ended yet keeps saying so.
    const bool shutting_down = copy["flags"] == flag_list("camera_shutdown_pending");
    // The comparison is strict: with a last frame at 5.0 s, a reading at 6.0 s still says
    // streaming, while one at 6.2 s says interrupted since 5.0 s.
    if (copy["active"] == true && copy["state"] == "streaming" && !shutting_down && last.is_number_integer() &&
        now_ns - last.get<std::int64_t>() > seconds_to_ns(STALE_FRAME_S)) {
        copy["state"] = "interrupted";
        copy["quality"] = 0.0;
        copy["actual_fps"] = 0.0;
        copy["flags"] = flag_list("camera_interrupted");
        copy["interruption_started_ns"] = last;
        copy["recoverable_status"] = "Waiting for fresh frames from the selected camera";
    }
    return copy;
}

bool CameraQuality::has_error() const {
    std::lock_guard lock(mutex_);
    return map_.contains("error");
}

// The map is built before the lock is taken and replaced whole, so an "error" or
// "last_interruption_ns" left by the previous run disappears. The counters must exist as numbers
// here because later updates read them before adding.
void CameraQuality::reset_for_start() {
    Json map = Json::object();
    map["active"] = true;
    map["state"] = "starting";
    map["quality"] = 0.0;
    map["actual_fps"] = 0.0;
    map["processed_fps"] = 0.0;
    map["last_frame_ns"] = nullptr;
    map["last_sample_ns"] = nullptr;
    map["recovery_count"] = 0;
    map["interruption_started_ns"] = nullptr;
    map["recoverable_status"] = nullptr;
    map["captured_frames"] = 0;
    map["processed_frames"] = 0;
    map["dropped_frames"] = 0;
    map["flags"] = flag_list("initializing");
    std::lock_guard lock(mutex_);
    map_ = std::move(map);
}

void CameraQuality::record_route(const std::string& name, const std::vector<std::string>& attempted_backends,
                                 const std::string& backend_requested) {
    std::lock_guard lock(mutex_);
    map_["device_name"] = name;
    map_["attempted_backends"] = attempted_backends;
    map_["backend_requested"] = backend_requested;
}

void CameraQuality::record_format(const CaptureFormat& format, double nominal_fps, bool is_file) {
    std::lock_guard lock(mutex_);
    map_["backend"] = format.backend;
    map_["width"] = format.width;
    map_["height"] = format.height;
    map_["nominal_fps"] = nominal_fps;
    map_["exposure"] = finite_or_null(format.exposure);
    map_["autofocus"] = finite_or_null(format.autofocus);
    map_["source"] = is_file ? "local_video_fixture_or_replay" : "camera";
    map_["timestamp_basis"] = "monotonic read-completion; sensor exposure time unavailable";
}

void CameraQuality::mark_interrupted(std::int64_t started_ns, bool reconnecting) {
    std::lock_guard lock(mutex_);
    if (map_.contains("error")) return;  // a failed run stays failed
    map_["state"] = reconnecting ? "reconnecting" : "interrupted";
    map_["quality"] = 0.0;
    map_["actual_fps"] = 0.0;
    map_["processed_fps"] = 0.0;
    map_["flags"] = flag_list(reconnecting ? "camera_reconnecting" : "camera_interrupted");
    map_["interruption_started_ns"] = started_ns;
    // Unlike interruption_started_ns, this value survives recovery, so record_sample can still
    // recognise frames that were queued before the interruption.
    map_["last_interruption_ns"] = started_ns;
    map_["recoverable_status"] =
        reconnecting ? "Reconnecting to the selected camera" : "Waiting for the selected camera to resume";
}

// Leaves the flags alone: after a recovery they keep their interruption value until record_sample
// stores those of a processed frame.
void CameraQuality::mark_streaming(std::int64_t frame_ns, bool recovered) {
    std::lock_guard lock(mutex_);
    map_["last_frame_ns"] = frame_ns;
    if (map_.contains("error")) return;  // a failed run stays failed
    map_["state"] = "streaming";
    map_["interruption_started_ns"] = nullptr;
    map_["recoverable_status"] = nullptr;
    if (recovered) map_["recovery_count"] = map_["recovery_count"].get<std::int64_t>() + 1;
}

// The captured count is a running total that replaces the old one, whereas drops arrive as
// increments: calls with 2 and then 3 newly dropped frames add 5.
void CameraQuality::record_capture(double actual_fps, std::int64_t captured_frames, std::int64_t newly_dropped) {
    std::lock_guard lock(mutex_);
    map_["actual_fps"] = actual_fps;
    map_["captured_frames"] = captured_frames;
    map_["dropped_frames"] = map_["dropped_frames"].get<std::int64_t>() + newly_dropped;
}

// Changes `sample` in place, so the caller goes on with the lowered quality and the added flag.
// The capture time is checked as well as the state because processing lags behind capture: if an
// interruption began at 8.0 s and streaming has resumed, a queued frame from 7.9 s still counts as
// interrupted, and one from 9.5 s does not.
bool CameraQuality::record_sample(FeatureSample& sample, double processed_fps, std::int64_t processed_frames) {
    std::lock_guard lock(mutex_);
    const std::string state = map_["state"].get<std::string>();
    const Json& last_interruption = map_.contains("last_interruption_ns") ? map_["last_interruption_ns"] : Json(nullptr);
    const bool interrupted = state == "interrupted" || state == "reconnecting" ||
                             (last_interruption.is_number_integer() &&
                              sample.capture_ns <= last_interruption.get<std::int64_t>());
    if (interrupted) {
        sample.quality = 0.0;
        add_flag(sample.flags, "camera_interrupted");
    }
    const bool failed = map_.contains("error");
    map_["quality"] = failed ? 0.0 : sample.quality;
    // For an interrupted sample the stored flags stay as they are, which preserves the difference
    // between "camera_interrupted" and "camera_reconnecting".
    if (failed) map_["flags"] = flag_list("camera_error");
    else if (!interrupted) map_["flags"] = sample.flags;
    map_["face_count"] = diagnostic_or_null(sample.diagnostics, "face_count");
    map_["last_sample_ns"] = sample.capture_ns;
    map_["processed_fps"] = processed_fps;
    map_["processed_frames"] = processed_frames;
    map_["latency_ms"] = static_cast<double>(sample.processed_ns - sample.capture_ns) / 1e6;
    for (const char* key : {"lighting", "pose", "face_scale_px", "eye_width_px"}) {
        map_[key] = diagnostic_or_null(sample.diagnostics, key);
    }
    return interrupted;
}

// Leaves "active" untouched, since the threads may still be running; the stop methods settle it.
void CameraQuality::record_error(const std::string& message) {
    std::lock_guard lock(mutex_);
    map_["state"] = "failed";
    map_["error"] = message;
    map_["quality"] = 0.0;
    map_["flags"] = flag_list("camera_error");
    map_["recoverable_status"] = nullptr;
}

// The caller must hold mutex_, which is not recursive, so locking again here would deadlock. A
// recorded error is kept so that its message can still be read after the stop.
void CameraQuality::mark_inactive_locked() {
    if (map_.contains("error")) return;
    map_["state"] = "stopped";
    map_["quality"] = 0.0;
    map_["flags"] = flag_list("camera_inactive");
    map_["recoverable_status"] = nullptr;
}

void CameraQuality::mark_stopped() {
    std::lock_guard lock(mutex_);
    map_["active"] = false;
    mark_inactive_locked();
}

void CameraQuality::mark_stop_result(bool threads_alive) {
    std::lock_guard lock(mutex_);
    map_["active"] = threads_alive;
    // snapshot compares against exactly this one-element list to leave a pending shutdown from
    // being reported as stale.
    if (threads_alive) map_["flags"] = flag_list("camera_shutdown_pending");
    else mark_inactive_locked();
}

}  // namespace tavrin
