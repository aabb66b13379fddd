#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>

// Fixture clips of the face photograph assets/face_fixture.png, for tests that run the real
// camera service and face tracker on a video (see camera/video_file_camera.hpp). Needs
// TAVRIN_SOURCE_ROOT (set by tavrin_test) and the opencv_videoio, opencv_imgcodecs and
// opencv_imgproc targets.
namespace tavrin::testing {

// One frame: the head-and-shoulders square of the photograph scaled to the frame's height and
// centred on grey, so the face is large enough for full sample quality (eye corners about 100
// pixels apart at 480 pixels).
inline cv::Mat face_fixture_frame(cv::Size size = {640, 480}) {
    const auto photo_path = std::filesystem::path(TAVRIN_SOURCE_ROOT) / "assets/face_fixture.png";
    const cv::Mat photo = cv::imread(photo_path.string(), cv::IMREAD_COLOR);
    if (photo.empty()) throw std::runtime_error("cannot read " + photo_path.string() + ": run scripts/setup");
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(110));
    const cv::Rect head(96, 0, 256, 256);
    const int side = std::min(size.width, size.height);
    cv::Mat scaled;
    cv::resize(photo(head), scaled, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    scaled.copyTo(frame(cv::Rect((size.width - side) / 2, (size.height - side) / 2, side, side)));
    return frame;
}

// A Motion-JPEG AVI of `frame_count` copies of the fixture frame, written by OpenCV's own MJPEG
// writer (640 x 480 at 30 frames per second unless asked otherwise).
inline void write_face_fixture_video(const std::filesystem::path& file, int frame_count,
                                     cv::Size size = {640, 480}, double fps = 30.0) {
    const cv::Mat frame = face_fixture_frame(size);
    cv::VideoWriter writer(file.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, size);
    if (!writer.isOpened()) throw std::runtime_error("cannot write " + file.string());
    for (int i = 0; i < frame_count; ++i) writer.write(frame);
}

}  // namespace tavrin::testing
