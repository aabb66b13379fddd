// The recording thread: writes queued frames, then closes the recorder once processing has
// handed over its last sample, and marks the run ended.
#include "camera/camera_run.hpp"
#include "config/log.hpp"

#include <chrono>

namespace tavrin {

namespace {

void report_recording_failure(CameraRun& run, const std::exception& error) {
    Logger().exception("Raw recording stopped", error);
    run.core->report_error(std::string("Raw recording failed: ") + error.what());
    run.stop.set();
}

}  // namespace

void run_recording(CameraRun& run) {
    try {
        while (!run.capture_done.is_set() || !run.recordings.empty()) {
            std::optional<RecordingItem> item = run.recordings.take(std::chrono::milliseconds(100));
            if (!item) continue;
            if (const std::shared_ptr<SessionRecorder> recorder = run.recorder.load()) {
                recorder->write_frame(item->frame, item->capture_ns, item->sequence, item->source_pts_ms);
            }
        }
    } catch (const std::exception& error) {
        report_recording_failure(run, error);
    }
    // Every processed sample of the run is in the file before the manifest is written.
    run.processing_done.wait();
    if (const std::shared_ptr<SessionRecorder> recorder = run.recorder.load()) {
        try {
            recorder->close();
        } catch (const std::exception& error) {
            report_recording_failure(run, error);
        }
    }
    run.core->quality.mark_stopped();
}

}  // namespace tavrin
