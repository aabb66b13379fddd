/*
 * Controls the life of a camera run. start checks consent and the request, then creates a
 * CameraRun and three threads that share ownership of it; stop sets the run's stop event, waits
 * for a limited time and publishes the outcome in the quality map. Threads are joined only once
 * all of them have signalled their end, so a stuck one keeps the service running and blocks a new
 * start. Control operations serialise on control_mutex_, except for a stop made from one of the
 * service's own callbacks.
 */
#include "camera/camera_service.hpp"

#include "camera/camera_run.hpp"
#include "camera/opencv_capture.hpp"
#include "core/clock.hpp"

#include <pthread.h>

#include <chrono>
#include <cmath>

namespace tavrin {

namespace {

// The run whose worker thread this is; lets `stop` called from a callback avoid joining itself.
thread_local CameraRun* current_run = nullptr;

CameraServiceOptions with_defaults(CameraServiceOptions options) {
    if (!options.devices) options.devices = std::make_shared<SystemDeviceList>();
    if (!options.opener) options.opener = std::make_shared<OpenCvCaptureOpener>();
    return options;
}

std::chrono::duration<double> seconds(double value) { return std::chrono::duration<double>(value); }

}  // namespace

CameraRequest CameraRequest::camera(const DeviceRecord& device, int width, int height, double fps) {
    CameraRequest request;
    request.source = device.index;
    request.width = width;
    request.height = height;
    request.fps = fps;
    request.device = device;
    return request;
}

CameraRequest CameraRequest::camera_index(int index) {
    CameraRequest request;
    request.source = index;
    return request;
}

CameraRequest CameraRequest::video_file(const std::filesystem::path& file, bool realtime) {
    CameraRequest request;
    request.source = file;
    request.realtime = realtime;
    return request;
}

CameraService::CameraService(CameraCallbacks callbacks, CameraServiceOptions options)
    : core_(std::make_shared<CameraCore>(std::move(callbacks), with_defaults(std::move(options)))) {}

// The gate closes after the stop attempt and before any detach, so a thread left behind can no
// longer reach the owner's callbacks. Each std::thread must be joined or detached here, because
// destroying a joinable one terminates the process.
CameraService::~CameraService() {
    stop();
    core_->gate.close();
    // A thread still stuck in a driver call keeps its run and core alive and ends on its own.
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        if (run_ && run_->ended(static_cast<WorkerThread>(i)).is_set()) threads_[i].join();
        else threads_[i].detach();
    }
}

void CameraService::grant_consent(bool retain_video) {
    camera_consent_ = true;
    video_consent_ = retain_video;
}

// Stops first, so consent is not withdrawn until the threads have been asked to end and waited
// for.
void CameraService::revoke_consent() {
    stop();
    camera_consent_ = false;
    video_consent_ = false;
}

void CameraService::start(const CameraRequest& request) {
    std::lock_guard lock(control_mutex_);
    if (!camera_consent_) throw PermissionError("Camera consent must be accepted before acquisition");
    if (request.retention_dir && !video_consent_) {
        throw PermissionError("Raw video retention requires a separate explicit opt-in");
    }
    if (running()) throw Error("Camera is already running");
    // Written as !(fps > 0.0) so that NaN is rejected too; infinity passes that test and is caught
    // by isfinite.
    if (request.width < 64 || request.height < 64 || !(request.fps > 0.0) || !std::isfinite(request.fps)) {
        throw Error("Invalid camera format");
    }
    if (const auto* file = std::get_if<std::filesystem::path>(&request.source)) {
        std::error_code error;
        // The error_code overload returns false when the path cannot be examined, so that case
        // ends in the same Error as a missing file.
        if (!std::filesystem::is_regular_file(*file, error)) throw Error("Video source must be an existing local file");
    } else if (std::get<int>(request.source) < 0) {
        // OpenCV reads a negative index as "any camera", which is never the chosen one.
        throw Error("Camera index must not be negative");
    }

    // Everything above only checks, so a refused start leaves the previous run's map and sample in
    // place. The old threads must be joined before run_ is replaced, and threads_ must be empty
    // because its positions have to match the WorkerThread values.
    join_finished_threads();
    core_->latest_sample.store(nullptr);
    core_->quality.reset_for_start();
    run_ = std::make_shared<CameraRun>(core_, request);
    // The order must follow WorkerThread, as the index selects the event each thread sets when it
    // ends.
    const std::array<std::pair<const char*, void (*)(CameraRun&)>, 3> workers{{
        {"tavrin-capture", run_capture},
        {"tavrin-vision", run_processing},
        {"tavrin-recorder", run_recording},
    }};
    for (std::size_t i = 0; i < workers.size(); ++i) {
        // The captured shared_ptr keeps the run alive for the whole thread, which also keeps the
        // raw current_run pointer valid. Linux limits thread names to 15 characters, exactly the
        // length of "tavrin-recorder".
        threads_.emplace_back([run = run_, name = workers[i].first, body = workers[i].second, i] {
            pthread_setname_np(pthread_self(), name);
            current_run = run.get();
            body(*run);
            run->ended(static_cast<WorkerThread>(i)).set();
        });
    }
}

void CameraService::stop() {
    // Comparing cores lets a callback of one service stop another service in the normal, waiting
    // way. control_mutex_ is not taken on this path, since a controlling thread may hold it while
    // waiting for this very thread.
    if (current_run && current_run->core == core_) {
        // Called from a callback on one of this service's threads: ask, never wait for ourselves.
        current_run->stop.set();
        return;
    }
    std::lock_guard lock(control_mutex_);
    if (run_) {
        run_->stop.set();
        wait_for_threads(THREAD_JOIN_TIMEOUT_S);
    }
    // If a thread outlasted the wait, the map reports a pending shutdown and nothing is joined; a
    // later stop, or a start once all have ended, does the joining.
    core_->quality.mark_stop_result(running());
    join_finished_threads();
}

void CameraService::wait_for_threads(double timeout_s) {
    // Processing and recording finish only after capture, so a capture that is still stuck is not
    // worth waiting for twice more.
    if (!run_->ended(WorkerThread::capture).wait_for(seconds(timeout_s))) return;
    run_->ended(WorkerThread::processing).wait_for(seconds(timeout_s));
    run_->ended(WorkerThread::recording).wait_for(seconds(timeout_s));
}

// Joins all threads or none, and only after every end event is set, so the joins do not block for
// long.
void CameraService::join_finished_threads() {
    if (!run_ || run_->any_thread_alive()) return;
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

bool CameraService::running() const { return run_ && run_->any_thread_alive(); }

void CameraService::begin_recording(const std::filesystem::path& directory) {
    std::lock_guard lock(control_mutex_);
    if (!camera_consent_ || !video_consent_) throw PermissionError("Raw video retention requires explicit consent");
    if (!running()) throw Error("Start camera before retaining a session");
    if (run_->recorder.load()) throw Error("A recording is already active");
    // Only leaves the request in the run; no recorder is created here.
    run_->request_retention(directory);
}

Json CameraService::get_quality() const { return core_->quality.snapshot(monotonic_ns()); }

std::shared_ptr<const FeatureSample> CameraService::get_timestamped_sample() const {
    std::shared_ptr<const FeatureSample> sample = core_->latest_sample.load();
    if (!sample) return nullptr;
    const Json quality = get_quality();
    if (quality["state"] != "streaming") return nullptr;
    // Checked apart from the streaming state because processing can fall behind capture: with a
    // frame read 0.1 s ago but the latest sample captured 1.3 s ago, the state is still streaming
    // and the result is null.
    if (monotonic_ns() - sample->capture_ns > seconds_to_ns(STALE_FRAME_S)) return nullptr;
    return sample;
}

std::vector<DeviceRecord> CameraService::enumerate_devices() const { return core_->devices->devices(); }

}  // namespace tavrin
