#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>

namespace tavrin {

// A kept Motion-JPEG video read frame by frame in storage order. Each frame's compressed bytes
// are read whole and decoded here, so a file cut off mid-frame ends at its last whole frame
// instead of yielding a half-decoded picture.
class RecordedVideo {
public:
    enum class Read { frame, end };

    // Throws tavrin::Error "{file name} is not a video that can be read." when it does not open.
    explicit RecordedVideo(const std::filesystem::path& file);

    // The next whole frame as 8-bit BGR, or the end (also at a torn or undecodable last frame).
    Read next(cv::Mat& frame);

private:
    cv::VideoCapture capture_;
    bool raw_ = false;  // packets come undecoded
    cv::Mat packet_;
};

}  // namespace tavrin
