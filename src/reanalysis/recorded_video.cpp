#include "reanalysis/recorded_video.hpp"

#include "core/error.hpp"

#include <opencv2/imgcodecs.hpp>

namespace tavrin {

namespace {

// A JPEG is whole when it ends with the end-of-image marker (a few padding bytes after it allowed).
bool whole_jpeg(const cv::Mat& packet) {
    constexpr std::size_t kMaxPadding = 4;
    const auto* bytes = packet.ptr<unsigned char>();
    const std::size_t total = packet.total() * packet.elemSize();
    std::size_t size = total;
    while (size >= 2 && total - size < kMaxPadding && bytes[size - 1] != 0xD9) --size;
    return size >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[size - 2] == 0xFF && bytes[size - 1] == 0xD9;
}

}  // namespace

RecordedVideo::RecordedVideo(const std::filesystem::path& file) {
    if (!capture_.open(file.string(), cv::CAP_FFMPEG)) {
        throw Error(file.filename().string() + " is not a video that can be read.");
    }
    // Raw packets let a torn last frame be told from a whole one.
    raw_ = capture_.set(cv::CAP_PROP_FORMAT, -1) && capture_.get(cv::CAP_PROP_FORMAT) == -1;
}

RecordedVideo::Read RecordedVideo::next(cv::Mat& frame) {
    if (!raw_) return capture_.read(frame) && !frame.empty() ? Read::frame : Read::end;
    if (!capture_.read(packet_) || packet_.empty()) return Read::end;
    if (!whole_jpeg(packet_)) return Read::end;
    frame = cv::imdecode(packet_.reshape(1, 1), cv::IMREAD_COLOR);
    return frame.empty() ? Read::end : Read::frame;
}

}  // namespace tavrin
