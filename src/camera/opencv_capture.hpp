#pragma once

#include "camera/capture_source.hpp"

#include <opencv2/videoio.hpp>

namespace tavrin {

// OpenCV's video capture with one pinned back end per use: V4L2 for a camera index on Linux
// (DirectShow or Media Foundation for those routes), FFmpeg for files, whose position is the
// presentation time of the frame just read.
class OpenCvCaptureOpener : public CaptureOpener {
public:
    std::unique_ptr<CaptureSource> open(const CaptureRoute& route) override;
};

// The OpenCV capture preference for a route: a file, or a camera through a named back end.
int opencv_api_preference(const CaptureRoute& route);

// A CaptureSource over an opened cv::VideoCapture. `is_file` decides whether a position is reported.
class OpenCvCaptureSource : public CaptureSource {
public:
    OpenCvCaptureSource(cv::VideoCapture capture, bool is_file);

    void request_format(int width, int height, double fps) override;
    CaptureFormat format() const override;
    // A file frame of another size than the first throws tavrin::Error.
    bool read(cv::Mat& frame) override;
    std::optional<double> position_ms() const override;

    // Back to the first frame; false when the capture cannot seek.
    bool rewind();

private:
    mutable cv::VideoCapture capture_;
    bool is_file_;
    cv::Size file_frame_size_;  // a file's first frame size: every later frame must keep it
    long long frames_read_ = 0;
};

// Opens a local video file through the pinned file back end; nothing when it does not open.
std::unique_ptr<OpenCvCaptureSource> open_video_file(const std::filesystem::path& file);

}  // namespace tavrin
