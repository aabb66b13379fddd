/*
 * Describes a video file as JSON, after proving it readable by decoding its first frame.
 */
#include "camera/video_file_info.hpp"

#include "camera/opencv_capture.hpp"
#include "core/error.hpp"
#include "core/hashing.hpp"

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>

namespace tavrin {

Json video_file_information(const std::filesystem::path& file) {
    // Errors and the result carry only the file name, not its folder.
    const std::string name = file.filename().string();
    if (!std::filesystem::is_regular_file(file)) throw Error("The video file " + name + " does not exist.");
    const auto source = open_video_file(file);
    if (!source) throw Error(name + " is not a video file that can be read.");
    cv::Mat first;
    if (!source->read(first) || first.empty()) throw Error(name + " has no frames.");
    const CaptureFormat format = source->format();
    // A second capture is opened just to ask for the frame count; if it does not open, 0.0 leads
    // to a null count below.
    cv::VideoCapture counter(file.string(), cv::CAP_FFMPEG);
    const double frames = counter.isOpened() ? counter.get(cv::CAP_PROP_FRAME_COUNT) : 0.0;

    Json information = Json::object();
    information["source"] = "video_file";
    information["name"] = name;
    information["size_bytes"] = std::filesystem::file_size(file);
    information["sha256"] = sha256_file(file);
    // The finite test comes before the cast, since converting NaN or infinity to an integer is
    // undefined.
    information["frame_count"] = std::isfinite(frames) && frames > 0.0 ? Json(static_cast<std::int64_t>(frames)) : Json(nullptr);
    information["fps"] = std::isfinite(format.fps) && format.fps > 0.0 ? Json(format.fps) : Json(nullptr);
    // Taken from the decoded frame, width first: 640 columns by 480 rows gives [640, 480].
    information["frame_size"] = Json::array({first.cols, first.rows});
    return information;
}

}  // namespace tavrin
