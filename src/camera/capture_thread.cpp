// The capture thread: opens the chosen source by its resolved routes, reads and timestamps frames,
// rides out interruptions with bounded reconnects, and feeds the processing and recording queues.
#include "camera/camera_run.hpp"
#include "config/log.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"

#include <chrono>
#include <cmath>
#include <charconv>

namespace tavrin {

namespace {

// The 20 seconds here is fixed text, while the limit applied is RECOVERY_TIMEOUT_S, so the two
// have to change together.
constexpr const char* kNoRecovery =
    "The selected camera did not recover within 20 seconds. Restore its live feed and restart the camera.";

std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

std::string target_text(const CaptureTarget& target) {
    if (const auto* file = std::get_if<std::filesystem::path>(&target)) return file->string();
    return std::to_string(std::get<int>(target));
}

// Resolves a chosen device against the current list, which throws when it has gone, and puts its
// own route before its alternates. Every branch yields at least one route, and open_capture relies
// on that when it names the first one in its error.
std::vector<CaptureRoute> routes_for(const CameraRun& run) {
    if (run.request.device) {
        const DeviceRecord resolved = resolve_device(*run.request.device, *run.core->devices);
        std::vector<CaptureRoute> routes{{resolved.index, resolved.backend, resolved.name}};
        for (const DeviceRecord& alternate : resolved.alternates) {
            routes.push_back({alternate.index, alternate.backend, alternate.name});
        }
        return routes;
    }
    if (run.is_file()) return {{run.request.source, "AUTO", "Video file"}};
    const int index = std::get<int>(run.request.source);
    return {{index, "AUTO", "Camera " + std::to_string(index)}};
}

// to_chars writes no terminating null, so the string ends at result.ptr. For example, 1234567890
// ns gives "1.23".
std::string seconds_text(std::int64_t duration_ns) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), static_cast<double>(duration_ns) / 1e9,
                                      std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

// Holds the state of one capture run: the open source, the pacing clock and the current
// interruption. A set interruption_started_ns_ means an interruption is under way; failed reads
// and out-of-order frames start one, and only an accepted frame ends it, not a successful reopen.
class CaptureLoop {
public:
    explicit CaptureLoop(CameraRun& run) : run_(run), core_(*run.core) {}

    // Loops until a stop, the end of a file or an error. An error sets stop, while a normal end of
    // file leaves it unset and is signalled by capture_done alone.
    void run() {
        try {
            open_and_configure();
            // The pacing clock starts after opening, so a slow open does not make the first frames
            // of a file count as late.
            started_ns_ = monotonic_ns();
            while (!run_.stop.is_set()) {
                if (run_.is_file() && run_.request.realtime && wait_for_pace()) break;
                cv::Mat frame;
                const bool read = read_frame(frame);
                // Taken straight after the read, so the time spent on queues and callbacks below
                // does not shift it.
                const std::int64_t capture_ns = monotonic_ns();
                if (read && !frame.empty()) {
                    take_frame(std::move(frame), capture_ns);
                    continue;
                }
                if (run_.is_file()) {
                    if (sequence_ == 0) throw Error("The video file " + target_text(run_.request.source) + " holds no readable frame");
                    break;  // end of the video
                }
                handle_failed_read(capture_ns);
                // Pauses between failed reads so that a dead camera does not spin the thread; a
                // stop ends the pause early.
                if (run_.stop.wait_for(std::chrono::milliseconds(100))) break;
            }
        } catch (const std::exception& error) {
            // Errors that arrive after a stop, such as a cancelled opening, are part of shutting
            // down and are not reported.
            if (!run_.stop.is_set()) {
                Logger().exception("Camera capture stopped", error);
                core_.report_error(error.what());
            }
            run_.stop.set();
        }
        // The source is released before capture_done is set, so whoever waits for that signal
        // finds the camera or file already closed.
        source_.reset();
        run_.capture_done.set();
    }

private:
    // Opens the first route that opens; the device record is resolved afresh every time.
    std::unique_ptr<CaptureSource> open_capture() {
        const std::vector<CaptureRoute> routes = routes_for(run_);
        std::vector<std::string> attempted;
        for (const CaptureRoute& route : routes) {
            if (run_.stop.is_set()) throw Error("Camera opening was cancelled");
            attempted.push_back(route.backend);
            core_.quality.record_route(route.name, attempted, route.backend);
            Logger().info("Opening selected camera " + route.name + " through " + route.backend + " at index " +
                          target_text(route.target));
            try {
                if (auto source = core_.opener->open(route)) return source;
            } catch (const std::exception& error) {
                Logger().exception("Camera open failed through " + route.backend, error);
            }
        }
        throw Error("Could not open " + routes.front().name + " through " + join(attempted, ", ") +
                    ". Check that its live feed is running and close other apps using that camera, then retry.");
    }

    void open_and_configure() {
        std::unique_ptr<CaptureSource> source = open_capture();
        if (!run_.is_file()) source->request_format(run_.request.width, run_.request.height, run_.request.fps);
        const CaptureFormat format = source->format();
        // Zero, negative, NaN or rates of 1000 and above fall back to the requested rate. The
        // result is a divisor in the pacing and gap calculations.
        nominal_fps_ = format.fps > 0.0 && format.fps < 1000.0 ? format.fps : run_.request.fps;
        core_.quality.record_format(format, nominal_fps_, run_.is_file());
        // Stored last: if configuring throws during a reconnect, source_ stays empty and
        // read_frame reports failed reads until a later attempt succeeds.
        source_ = std::move(source);
    }

    // True when stopped while waiting for this frame's turn.
    bool wait_for_pace() {
        // Each due time is counted from the start, not from the previous frame, so rounding does
        // not add up. At 30 fps, frame 90 is due 3 s after the start; a late frame is read without
        // waiting.
        const auto due_ns = started_ns_ + static_cast<std::int64_t>(std::llround(static_cast<double>(sequence_) * 1e9 / nominal_fps_));
        const std::int64_t wait_ns = due_ns - monotonic_ns();
        return wait_ns > 0 && run_.stop.wait_for(std::chrono::nanoseconds(wait_ns));
    }

    // A camera's read error is a failed read; a file's is fatal.
    bool read_frame(cv::Mat& frame) {
        if (!source_) return false;
        try {
            return source_->read(frame);
        } catch (const std::exception& error) {
            if (run_.is_file()) throw Error(std::string("The video file could not be read: ") + error.what());
            Logger().exception("Camera read failed", error);
            return false;
        }
    }

    void begin_interruption(std::int64_t now_ns) {
        interruption_started_ns_ = now_ns;
        reconnects_ = 0;
        next_reconnect_ns_ = now_ns + seconds_to_ns(READ_RETRY_GRACE_S);
        Logger().warning("Selected camera interrupted; waiting for recovery");
    }

    // Drops the latest sample and the frames still queued for processing, so nothing from before
    // the interruption passes as current. The recordings queue keeps its frames.
    void mark_interruption(bool reconnecting) {
        core_.quality.mark_interrupted(*interruption_started_ns_, reconnecting);
        core_.latest_sample.store(nullptr);
        run_.frames.clear();
    }

    // The first failure starts the clock, and the time limit is checked before another reconnect
    // is tried. Only a chosen device is reopened; a camera given by bare index just keeps being
    // read until it recovers or the limit passes.
    void handle_failed_read(std::int64_t now_ns) {
        if (!interruption_started_ns_) begin_interruption(now_ns);
        mark_interruption(reconnects_ > 0);
        if (now_ns - *interruption_started_ns_ >= seconds_to_ns(RECOVERY_TIMEOUT_S)) throw Error(kNoRecovery);
        if (run_.request.device && now_ns >= next_reconnect_ns_ && reconnects_ < MAX_RECONNECT_ATTEMPTS) {
            mark_interruption(true);
            // The old source is let go before the new open, so the two never hold the camera at
            // the same time.
            source_.reset();
            ++reconnects_;
            try {
                open_and_configure();
            } catch (const std::exception& error) {
                Logger().exception("Selected camera reconnect attempt " + std::to_string(reconnects_) + " did not open", error);
            }
            // Measured from the end of the attempt, so a slow open does not use up the pause
            // before the next one.
            next_reconnect_ns_ = monotonic_ns() + seconds_to_ns(RECONNECT_INTERVAL_S);
        }
    }

    void take_frame(cv::Mat frame, std::int64_t capture_ns) {
        const std::optional<double> position_ms = source_->position_ms();
        // Capture times must strictly increase. A frame with an equal or earlier time is dropped
        // without advancing sequence_ and counts as an interruption.
        if (last_capture_ns_ && capture_ns <= *last_capture_ns_) {
            if (!interruption_started_ns_) begin_interruption(capture_ns);
            mark_interruption(reconnects_ > 0);
            return;  // out of order: dropped
        }
        const bool recovered = interruption_started_ns_.has_value();
        const double period_ns = 1e9 / nominal_fps_;
        // A gap is a pause longer than GAP_FRAME_PERIODS nominal periods, each about 33.3 ms at 30
        // fps. Files are exempt, since their read times say nothing about lost frames.
        const bool gap = !run_.is_file() && last_capture_ns_ &&
                         static_cast<double>(capture_ns - *last_capture_ns_) > GAP_FRAME_PERIODS * period_ns;
        if (recovered) {
            // Clearing the window keeps the silent stretch from dragging down the measured rate.
            rates_.clear();
            Logger().info("Selected camera recovered after " + seconds_text(capture_ns - *interruption_started_ns_) + " seconds");
            interruption_started_ns_.reset();
        }
        const double actual_fps = rates_.add(capture_ns);
        const std::shared_ptr<SessionRecorder> recorder = ensure_recorder(frame.size());
        core_.quality.mark_streaming(capture_ns, recovered);

        FrameItem item{frame, capture_ns, sequence_, {}};
        if (gap || recovered) item.flags.push_back("camera_frame_dropped");
        const int discarded = run_.frames.put_latest(std::move(item));
        if (recorder) {
            // The recorder gets its own copy of the pixels, because copying a cv::Mat only shares
            // them and the frame also goes to the callback.
            recorder->add_dropped_frames(run_.recordings.put_latest({frame.clone(), capture_ns, sequence_, position_ms}));
        }
        // sequence_ is still this frame's zero-based number, so the count of frames is one more. A
        // gap adds one drop however long it lasted.
        core_.quality.record_capture(actual_fps, sequence_ + 1, discarded + (gap ? 1 : 0));
        if (core_.callbacks.on_frame) {
            core_.gate.call("Frame callback failed", [&] { core_.callbacks.on_frame(frame, capture_ns); });
        }
        ++sequence_;
        last_capture_ns_ = capture_ns;
    }

    // The recorder for this run, created with the first frame after recording was asked for.
    std::shared_ptr<SessionRecorder> ensure_recorder(cv::Size frame_size) {
        std::shared_ptr<SessionRecorder> recorder = run_.recorder.load();
        if (recorder) return recorder;
        const std::optional<std::filesystem::path> directory = run_.pending_retention();
        if (!directory) return nullptr;
        // The rate and frame size are fixed from this first recorded frame; later calls return the
        // stored recorder, even after a reconnect.
        recorder = std::make_shared<SessionRecorder>(*directory, nominal_fps_, frame_size);
        run_.recorder.store(recorder);
        return recorder;
    }

    CameraRun& run_;
    CameraCore& core_;
    std::unique_ptr<CaptureSource> source_;
    double nominal_fps_ = 30.0;
    std::int64_t started_ns_ = 0;
    // Number of frames accepted so far; it carries on across reconnects.
    std::int64_t sequence_ = 0;
    std::optional<std::int64_t> last_capture_ns_;
    std::optional<std::int64_t> interruption_started_ns_;
    std::int64_t next_reconnect_ns_ = 0;
    int reconnects_ = 0;
    RateWindow rates_;
};

}  // namespace

void run_capture(CameraRun& run) { CaptureLoop(run).run(); }

}  // namespace tavrin
