/*
 * Runs one camera service at a time and passes its output on. Samples go to the window builder and
 * the session store, while preview frames and errors leave as signals tagged with a generation
 * number. Starting or stopping raises that number, which marks output of an earlier run as stale.
 * tick() turns the quality record into a timed readiness answer and publishes it for the session
 * worker through shared, locked state.
 */
#include "ui/charts/live_signal.hpp"

#include "config/log.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "signals/window_builder.hpp"

#include <opencv2/core.hpp>

namespace tavrin::ui {

namespace {

constexpr std::int64_t kPreviewIntervalNs = 100'000'000;

}  // namespace

LiveSignal::LiveSignal(CameraServiceOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), builder_(std::make_shared<WindowBuilder>()) {}

// An exception leaving a destructor would end the process, so a failed stop is logged here
// instead.
LiveSignal::~LiveSignal() {
    try {
        stop();
    } catch (const std::exception& error) {
        // The last chunk could not be written; the application is closing either way.
        Logger().exception("Writing the last live samples failed", error);
    }
}

std::vector<DeviceRecord> LiveSignal::devices() const {
    return options_.devices ? options_.devices->devices() : enumerate_devices();
}

void LiveSignal::start(const DeviceRecord& device, int width, int height, int fps, bool retain_video) {
    start_request(CameraRequest::camera(device, width, height, fps), retain_video);
    // Set only after the start succeeded, so a refused start keeps the earlier description. Null
    // is what camera_information reads as a camera source.
    video_file_ = nullptr;
}

void LiveSignal::start_file(const std::filesystem::path& file, Json information) {
    start_request(CameraRequest::video_file(file, true), false);
    video_file_ = std::move(information);
}

void LiveSignal::start_request(const CameraRequest& request, bool retain_video) {
    // The old service must have stopped before the builder is cleared, because the sample callback
    // does not check the generation. If it is still running, the exception leaves it in place and
    // a later call can try again.
    if (service_) {
        service_->stop();
        if (service_->running()) throw Error("The previous camera is still closing. Try again shortly.");
    }
    // Samples of the previous run must not reach a new window.
    builder_->clear();
    usable_since_ns_ = 0;
    last_frame_ns_ = 0;
    const std::uint64_t generation = ++generation_;
    CameraCallbacks callbacks;
    callbacks.on_sample = [this](const FeatureSample& sample) {
        builder_->add(sample);
        samples_.add(sample);
    };
    // The generation is captured by value, so a callback keeps the number of its own run after
    // generation_ has moved on.
    callbacks.on_frame = [this, generation](const cv::Mat& image, std::int64_t capture_ns) {
        on_frame(image, capture_ns, generation);
    };
    callbacks.on_error = [this, generation](const std::string& message) {
        emit error(QString::fromStdString(message), generation);
    };
    // Destroys the old service first; assigning directly would construct the new one while the old
    // one still existed.
    service_.reset();
    service_ = std::make_unique<CameraService>(std::move(callbacks), options_);
    retain_video_ = retain_video;
    service_->grant_consent(retain_video);
    service_->start(request);
}

void LiveSignal::on_frame(const cv::Mat& image, std::int64_t capture_ns, std::uint64_t generation) {
    if (generation != generation_) return;
    // At most ten preview frames a second, and the capture thread never waits for the GUI.
    if (capture_ns - last_frame_ns_ <= kPreviewIntervalNs) return;
    last_frame_ns_ = capture_ns;
    // The QImage only wraps the matrix memory, with its row stride, so the emitted image must be a
    // deep copy that outlives this callback.
    const QImage view(image.data, image.cols, image.rows, static_cast<qsizetype>(image.step), QImage::Format_BGR888);
    emit frame(view.copy(), generation);
}

// The generation is raised first so that frames arriving during shutdown are dropped, and the
// flush comes after the service stop to include its last samples. The stopped service is kept, so
// exists() stays true.
void LiveSignal::stop() {
    ++generation_;
    usable_since_ns_ = 0;
    if (!service_) return;
    service_->stop();
    samples_.flush();
}

bool LiveSignal::running() const { return service_ && service_->running(); }

Json LiveSignal::quality() const { return service_ ? service_->get_quality() : Json::object(); }

Json LiveSignal::camera_information() const {
    Json information = quality();
    if (video_file_.is_object()) {
        information["source"] = "video_file";
        information["video_file"] = video_file_;
        information["test_fixture"] = true;
    }
    return information;
}

void LiveSignal::begin_recording(const std::filesystem::path& directory) {
    if (service_) service_->begin_recording(directory);
}

SignalReadiness LiveSignal::readiness(double quality_threshold) const {
    return camera_readiness(running(), quality(), quality_threshold, monotonic_ns());
}

// usable_since_ns_ holds the time of the first usable tick, with 0 meaning not usable. With ticks
// 0.5 s apart, the third usable tick in a row reaches 1 s and reports stable; one unusable tick
// restarts the count.
LiveSignal::Tick LiveSignal::tick(double quality_threshold) {
    Tick result{readiness(quality_threshold), false, {}};
    const std::int64_t now = monotonic_ns();
    if (!result.readiness.usable) {
        usable_since_ns_ = 0;
    } else if (usable_since_ns_ == 0) {
        usable_since_ns_ = now;
    }
    result.stable = result.readiness.usable && now - usable_since_ns_ >= kStableNs;
    result.recovery_text = !result.readiness.usable ? result.readiness.detail
                           : result.stable          ? QString("Signal ready. Press Space or Resume session.")
                                                    : QString("Checking that the signal stays stable…");
    const std::lock_guard lock(recovery_->mutex);
    recovery_->pair = {result.stable, result.recovery_text.toStdString()};
    return result;
}

// Combines the time recorded by tick() with a fresh readiness check, so a signal lost since the
// last tick is already refused. It does not change the timer.
bool LiveSignal::camera_ready(double quality_threshold) const {
    return usable_since_ns_ != 0 && monotonic_ns() - usable_since_ns_ >= kStableNs &&
           readiness(quality_threshold).usable;
}

ReadinessProvider LiveSignal::readiness_provider() const {
    return [state = recovery_]() -> ReadinessAnswer {
        const std::lock_guard lock(state->mutex);
        return state->pair;
    };
}

}  // namespace tavrin::ui
