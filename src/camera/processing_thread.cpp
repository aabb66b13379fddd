// The processing thread: face tracking and feature extraction on the newest queued frames.
#include "camera/camera_run.hpp"
#include "config/log.hpp"
#include "core/clock.hpp"
#include "vision/feature_extractor.hpp"

#include <algorithm>
#include <chrono>

namespace tavrin {

namespace {

// Expects the flags in ascending order and keeps them sorted without duplicates: adding "b" to
// {"a", "c"} inserts it at position 1, and adding it again changes nothing.
void add_flag(std::vector<std::string>& flags, const std::string& flag) {
    const auto position = std::lower_bound(flags.begin(), flags.end(), flag);
    if (position == flags.end() || *position != flag) flags.insert(position, flag);
}

FaceTrackerOptions video_tracking(FaceTrackerOptions options) {
    options.still_image_mode = false;
    return options;
}

// The quality map as the sample's diagnostics: without the failure and the state flags.
Json camera_diagnostics(const CameraCore& core) {
    Json diagnostics = core.quality.snapshot(monotonic_ns());
    diagnostics.erase("error");
    diagnostics.erase("flags");
    return diagnostics;
}

// Hands the sample to the recorder; a failed write ends the run as a recording failure.
bool record_sample(CameraRun& run, const FeatureSample& sample) {
    // The loaded shared pointer keeps the recorder alive for the whole write, even if the slot is
    // replaced meanwhile. A run without a recorder counts as success.
    const std::shared_ptr<SessionRecorder> recorder = run.recorder.load();
    if (!recorder) return true;
    try {
        recorder->write_sample(sample);
        return true;
    } catch (const std::exception& error) {
        Logger().exception("Raw recording stopped", error);
        run.core->report_error(std::string("Raw recording failed: ") + error.what());
        run.stop.set();
        return false;
    }
}

void process_frames(CameraRun& run) {
    CameraCore& core = *run.core;
    FaceTracker tracker(video_tracking(core.tracker));  // its models are released when it goes
    FeatureExtractor extractor;
    RateWindow rates;
    // Starting at -1 makes 0 the expected first sequence number. If 4 follows 2, the test below
    // sees 4 != 3 and flags frame 4 as coming after a gap.
    std::int64_t previous_sequence = -1;
    std::int64_t processed_frames = 0;
    // Frames still queued when capture ends are processed before the loop exits. The 100 ms limit
    // on `take` lets an idle loop look at `capture_done` again.
    while (!run.capture_done.is_set() || !run.frames.empty()) {
        std::optional<FrameItem> item = run.frames.take(std::chrono::milliseconds(100));
        if (!item) continue;
        if (item->sequence != previous_sequence + 1) add_flag(item->flags, "camera_frame_dropped");
        previous_sequence = item->sequence;

        const std::vector<MatrixXfR> faces = tracker.detect(item->frame);
        FeatureSample sample =
            extractor.process(item->frame, item->capture_ns, faces, item->flags, camera_diagnostics(core));
        const double processed_fps = rates.add(monotonic_ns());
        // An interrupted sample is not published as the latest one, but it is still recorded and
        // passed to the callback.
        const bool interrupted = core.quality.record_sample(sample, processed_fps, ++processed_frames);
        // `sample` is moved from here, so later steps must read `shared`.
        auto shared = std::make_shared<const FeatureSample>(std::move(sample));
        if (!interrupted) core.latest_sample.store(shared);
        if (!record_sample(run, *shared)) break;
        if (core.callbacks.on_sample) {
            core.gate.call("Sample callback failed", [&] { core.callbacks.on_sample(*shared); });
        }
    }
}

}  // namespace

void run_processing(CameraRun& run) {
    try {
        process_frames(run);
    } catch (const std::exception& error) {
        Logger().exception("Face processing stopped", error);
        run.core->report_error(std::string("Face processing unavailable: ") + error.what());
        run.stop.set();
    }
    // Reached after a normal end and after a caught exception alike; `run_recording` waits for
    // this before it closes the recorder.
    run.processing_done.set();
}

}  // namespace tavrin
