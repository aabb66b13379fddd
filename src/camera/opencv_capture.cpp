/*
 * Opens cameras and video files through OpenCV and wraps them as capture sources. The opener picks
 * the back end from the route, and the is_file flag set there decides whether format requests,
 * frame size checks and positions apply.
 */
#include "camera/opencv_capture.hpp"

#include "core/error.hpp"

#include <string>

namespace tavrin {

// A file target wins over any back end name. "AUTO" and unknown names fall through to the
// platform's choice at the end.
int opencv_api_preference(const CaptureRoute& route) {
    if (std::holds_alternative<std::filesystem::path>(route.target)) return cv::CAP_FFMPEG;
    if (route.backend == "DSHOW") return cv::CAP_DSHOW;
    if (route.backend == "MSMF") return cv::CAP_MSMF;
#ifdef _WIN32
    return cv::CAP_ANY;
#else
    return cv::CAP_V4L2;
#endif
}

OpenCvCaptureSource::OpenCvCaptureSource(cv::VideoCapture capture, bool is_file)
    : capture_(std::move(capture)), is_file_(is_file) {}

void OpenCvCaptureSource::request_format(int width, int height, double fps) {
    if (is_file_) return;
    capture_.set(cv::CAP_PROP_FRAME_WIDTH, width);
    capture_.set(cv::CAP_PROP_FRAME_HEIGHT, height);
    capture_.set(cv::CAP_PROP_FPS, fps);
    // A one-frame buffer keeps the driver from handing over old frames when reading falls behind;
    // a back end may ignore the request.
    capture_.set(cv::CAP_PROP_BUFFERSIZE, 1);
}

CaptureFormat OpenCvCaptureSource::format() const {
    CaptureFormat format;
    format.backend = capture_.getBackendName();
    format.width = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH));
    format.height = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT));
    format.fps = capture_.get(cv::CAP_PROP_FPS);
    format.exposure = capture_.get(cv::CAP_PROP_EXPOSURE);
    format.autofocus = capture_.get(cv::CAP_PROP_AUTOFOCUS);
    return format;
}

bool OpenCvCaptureSource::read(cv::Mat& frame) {
    if (!capture_.read(frame)) return false;
    if (!is_file_ || frame.empty()) return true;
    // The first non-empty frame sets the size that later ones must match.
    if (frames_read_++ == 0) file_frame_size_ = frame.size();
    if (frame.size() != file_frame_size_) {
        // The counter already includes this frame, so one is subtracted for a zero-based number: a
        // change on the third frame read is reported as frame 2.
        throw Error("The video changes frame size mid-stream, at frame " + std::to_string(frames_read_ - 1) + ".");
    }
    return true;
}

std::optional<double> OpenCvCaptureSource::position_ms() const {
    if (!is_file_) return std::nullopt;
    return capture_.get(cv::CAP_PROP_POS_MSEC);
}

bool OpenCvCaptureSource::rewind() {
    // With the count back at zero, the next frame read sets the expected size anew.
    frames_read_ = 0;
    return capture_.set(cv::CAP_PROP_POS_FRAMES, 0);
}

std::unique_ptr<OpenCvCaptureSource> open_video_file(const std::filesystem::path& file) {
    cv::VideoCapture capture;
    if (!capture.open(file.string(), cv::CAP_FFMPEG)) return nullptr;
    return std::make_unique<OpenCvCaptureSource>(std::move(capture), true);
}

std::unique_ptr<CaptureSource> OpenCvCaptureOpener::open(const CaptureRoute& route) {
    if (const auto* file = std::get_if<std::filesystem::path>(&route.target)) return open_video_file(*file);
    cv::VideoCapture capture;
    if (!capture.open(std::get<int>(route.target), opencv_api_preference(route))) return nullptr;
    return std::make_unique<OpenCvCaptureSource>(std::move(capture), false);
}

}  // namespace tavrin
