#pragma once

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tavrin {

// A camera index or a local video file.
using CaptureTarget = std::variant<int, std::filesystem::path>;

// One way of opening the selected source: the camera's index through one back end, or the file.
struct CaptureRoute {
    CaptureTarget target = 0;
    std::string backend = "AUTO";  // "AUTO", "DSHOW" or "MSMF"
    std::string name;              // "Camera 0", "Video file" or the device's name
};

// What the opened capture reports about itself.
struct CaptureFormat {
    std::string backend;  // the capture back end's own name, e.g. "V4L2" or "FFMPEG"
    int width = 0;
    int height = 0;
    double fps = 0.0;     // 0 when unknown
    double exposure = 0.0;
    double autofocus = 0.0;
};

// An opened camera or video file, read by the capture thread only. Releasing is destruction.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // Asks a camera for this format and a one-frame driver buffer; files ignore it.
    virtual void request_format(int width, int height, double fps) = 0;
    virtual CaptureFormat format() const = 0;

    // The next frame as 8-bit BGR. False on a failed or empty read (a file's end); a read error
    // may throw. The caller takes the capture time when this returns.
    virtual bool read(cv::Mat& frame) = 0;

    // A file's position of the frame just read, in milliseconds; nothing for a camera.
    virtual std::optional<double> position_ms() const = 0;
};

// Opens routes. Returns nothing when the route does not open; may throw, which counts the same.
// The camera service calls it on its capture thread only, at start and at each reconnect.
class CaptureOpener {
public:
    virtual ~CaptureOpener() = default;
    virtual std::unique_ptr<CaptureSource> open(const CaptureRoute& route) = 0;
};

}  // namespace tavrin
