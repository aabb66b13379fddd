/*
 * Plays video files through the interface of a capture device. The opener returns the plain file
 * source for a path, and for a mapped camera index wraps that source in one that adds pacing and
 * looping. The count of delivered frames sets when the next one is due and whether a rewind is
 * allowed.
 */
#include "camera/video_file_camera.hpp"

#include "camera/opencv_capture.hpp"
#include "core/clock.hpp"

#include <chrono>
#include <cmath>
#include <thread>

namespace tavrin {

namespace {

// Reads like a camera: no file position, paced at the file's own rate, and at the end either
// loops or fails every read as a camera that stopped delivering does.
class VideoFileCameraSource : public CaptureSource {
public:
    VideoFileCameraSource(std::unique_ptr<OpenCvCaptureSource> file, const VideoFileCamera& camera)
        : file_(std::move(file)), camera_(camera), opened_ns_(monotonic_ns()) {
        const double fps = file_->format().fps;
        // A rate of zero, NaN or 1000 and above falls back to 30, which keeps the division in
        // `read` valid.
        fps_ = fps > 0.0 && fps < 1000.0 ? fps : 30.0;
    }

    void request_format(int, int, double) override {}

    CaptureFormat format() const override {
        CaptureFormat format = file_->format();
        format.fps = fps_;
        return format;
    }

    bool read(cv::Mat& frame) override {
        if (camera_.paced) {
            // Due times count from opening, so rounding and sleep errors do not add up: at 30 fps,
            // frame 3 is due 100,000,000 ns after opening. A late reader gets frames without
            // waiting until it has caught up.
            const auto due_ns = opened_ns_ + static_cast<std::int64_t>(std::llround(static_cast<double>(delivered_) * 1e9 / fps_));
            const std::int64_t wait_ns = due_ns - monotonic_ns();
            if (wait_ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait_ns));
        }
        bool ok = file_->read(frame);
        // Only a file that has already delivered a frame is rewound, and the read is retried once,
        // so an unreadable file cannot loop forever.
        if (!ok && camera_.loop && delivered_ > 0 && file_->rewind()) ok = file_->read(frame);
        if (ok) ++delivered_;
        return ok;
    }

    std::optional<double> position_ms() const override { return std::nullopt; }

private:
    std::unique_ptr<OpenCvCaptureSource> file_;
    VideoFileCamera camera_;
    std::int64_t opened_ns_;
    std::int64_t delivered_ = 0;
    double fps_ = 30.0;
};

}  // namespace

std::unique_ptr<CaptureSource> VideoFileCameraOpener::open(const CaptureRoute& route) {
    if (const auto* file = std::get_if<std::filesystem::path>(&route.target)) return open_video_file(*file);
    const auto camera = cameras_.find(std::get<int>(route.target));
    if (camera == cameras_.end()) return nullptr;
    auto file = open_video_file(camera->second.file);
    if (!file) return nullptr;
    return std::make_unique<VideoFileCameraSource>(std::move(file), camera->second);
}

}  // namespace tavrin
