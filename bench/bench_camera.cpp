// The real camera service (capture, face tracking and features, opt-in recording) on a generated
// 640 x 480 Motion-JPEG clip of the face fixture:
//   processed_fps_fast: samples per second with the clip read as fast as it decodes
//   processed_fps_realtime, dropped_frames_realtime: the clip paced at its 30 fps
//   dropped_recording_frames_realtime (and dropped_frames_recording_realtime): paced while recording
//   capture_to_sample_latency_ms / _p95_ms: processed time minus capture time, paced run
#include "camera/camera_service.hpp"
#include "core/files.hpp"
#include "support/face_fixture_video.hpp"
#include "support/timing_summary.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What one pass over the clip leaves behind. The callbacks append samples and errors while the
// service runs, and quality is taken once after it has stopped. A non-empty errors list is what
// marks a run as failed.
struct RunResult {
    tavrin::Json quality;
    std::vector<tavrin::FeatureSample> samples;
    std::vector<std::string> errors;
};

// Plays the whole clip through a new service and blocks until it stops, polling every 20 ms. The
// figures are computed from the timestamps inside the samples, so the polling delay does not enter
// them.
RunResult run_clip(const fs::path& clip, bool realtime, const std::optional<fs::path>& recording = std::nullopt) {
    RunResult result;
    // Result, mutex and callbacks are declared before the service because the callbacks capture by
    // reference. Locals are destroyed in reverse order, so the service goes first and what it
    // calls into is still alive.
    std::mutex mutex;
    tavrin::CameraCallbacks callbacks;
    callbacks.on_sample = [&](const tavrin::FeatureSample& sample) {
        std::lock_guard lock(mutex);
        result.samples.push_back(sample);
    };
    callbacks.on_error = [&](const std::string& message) {
        std::lock_guard lock(mutex);
        result.errors.push_back(message);
    };
    tavrin::CameraService service(callbacks);
    // Consent comes before start, and the retention flag is derived from the same optional as
    // retention_dir, so the two cannot disagree.
    service.grant_consent(/*retain_video=*/recording.has_value());
    tavrin::CameraRequest request = tavrin::CameraRequest::video_file(clip, realtime);
    request.retention_dir = recording;
    service.start(request);
    while (service.running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Read after running() has turned false, so the counters describe the finished run and not a
    // moment in the middle of it.
    result.quality = service.get_quality();
    return result;
}

// Divides intervals by time, not samples by time: 61 samples whose first and last are 2 s apart
// give 60 / 2 = 30 fps. The start-up before the first sample is left out. With fewer than two
// samples there is no interval and the rate is 0.
double processed_per_second(const std::vector<tavrin::FeatureSample>& samples) {
    if (samples.size() < 2) return 0.0;
    const double span_s = static_cast<double>(samples.back().processed_ns - samples.front().processed_ns) / 1e9;
    return static_cast<double>(samples.size() - 1) / span_s;
}

bool report_errors(const char* run, const RunResult& result) {
    for (const std::string& error : result.errors) std::fprintf(stderr, "%s run failed: %s\n", run, error.c_str());
    return result.errors.empty();
}

}  // namespace

int main() {
    const fs::path work = fs::temp_directory_path() / ("tavrin-bench-camera-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path clip = work / "fixture.avi";
    try {
        tavrin::testing::write_face_fixture_video(clip, 300);  // 10 s at 30 fps
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }

    run_clip(clip, /*realtime=*/false);  // warm-up: models, decoder, caches
    const RunResult fast = run_clip(clip, /*realtime=*/false);
    const RunResult paced = run_clip(clip, /*realtime=*/true);
    const RunResult recorded = run_clip(clip, /*realtime=*/true, work / "recording");
    // The && chain stops at the first run with errors, so messages from later runs are not
    // printed.
    const bool ok = report_errors("unpaced", fast) && report_errors("paced", paced) && report_errors("recording", recorded);
    tavrin::Json manifest;
    // The manifest has to be read before the directory is removed below. It is parsed just when
    // all runs succeeded, since a failed recording may have left none.
    if (ok) manifest = tavrin::Json::parse(tavrin::read_file(work / "recording" / "recording.json"));
    // Comes before the early return, so both outcomes clear away the clip and the recording.
    fs::remove_all(work);
    if (!ok || paced.samples.size() < 20) return 1;

    std::vector<double> latencies_ms;
    for (const tavrin::FeatureSample& sample : paced.samples) {
        latencies_ms.push_back(static_cast<double>(sample.processed_ns - sample.capture_ns) / 1e6);
    }
    std::printf("unpaced run: %lld captured, %lld processed\n", fast.quality["captured_frames"].get<long long>(),
                fast.quality["processed_frames"].get<long long>());
    std::printf("paced run: %zu latency samples\n", latencies_ms.size());
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    std::printf("processed_fps_fast: %.1f fps\n", processed_per_second(fast.samples));
    std::printf("processed_fps_realtime: %.1f fps\n", processed_per_second(paced.samples));
    std::printf("dropped_frames_realtime: %lld frames\n", paced.quality["dropped_frames"].get<long long>());
    // Taken from the manifest that the recording wrote, whereas the next figure comes from the
    // service's own quality counters for the same run.
    std::printf("dropped_recording_frames_realtime: %lld frames\n", manifest["dropped_recording_frames"].get<long long>());
    std::printf("dropped_frames_recording_realtime: %lld frames\n", recorded.quality["dropped_frames"].get<long long>());
    const auto latency = tavrin::bench::summarise(latencies_ms);
    std::printf("capture_to_sample_latency_ms: %.1f ms\n", latency.median);
    std::printf("capture_to_sample_latency_p95_ms: %.1f ms\n", latency.p95);
    return 0;
}
