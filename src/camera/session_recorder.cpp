/*
 * Records a camera run as a video, a frame ledger, a sample file and a closing manifest. The
 * constructor refuses an occupied folder before it creates anything, then opens the video ahead of
 * the two line files. Frames and samples arrive on separate threads: `sample_mutex_` covers the
 * sample file, its count and the closing step, while `write_frame` takes no lock and so must not
 * overlap `close` or another `write_frame`. Closing finishes the data files first and writes the
 * manifest last, so a manifest means the other files were finished.
 */
#include "camera/session_recorder.hpp"

#include "camera/recording_format.hpp"
#include "config/log.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "contracts/feature_layout.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTimestampClock =
    "monotonic steady clock, integer nanoseconds; times are frame read-completion, not sensor exposure";
constexpr const char* kVideoTiming = "constant-FPS transport; exact timing is in frame_timestamps.jsonl";

// Holds what is known at the start; `close` adds the frame, sample and drop counts before the
// manifest reaches the disk.
Json initial_manifest(double nominal_fps, cv::Size frame_size) {
    Json manifest = Json::object();
    manifest["format_version"] = RECORDING_FORMAT_VERSION;
    manifest["feature_version"] = FEATURE_VERSION;
    manifest["feature_names"] = FEATURE_NAMES;
    manifest["timestamp_clock"] = kTimestampClock;
    manifest["video_timing"] = kVideoTiming;
    manifest["nominal_container_fps"] = nominal_fps;
    manifest["size"] = Json::array({frame_size.width, frame_size.height});
    manifest["raw_video_opt_in"] = true;
    return manifest;
}

// Recording folders (a session's segment folders among them) are private like the store's.
void create_folder(const fs::path& directory) {
    try {
        create_private_directories(directory);
    } catch (const std::exception& error) {
        throw Error("Recording folder " + directory.string() + " could not be created: " + error.what());
    }
}

}  // namespace

// `symlink_status` does not follow links, so a dangling link under one of the recording names also
// counts as occupied. A folder that does not exist yet gives false.
bool holds_recording(const fs::path& directory) {
    std::error_code error;
    return std::any_of(RECORDING_FILES.begin(), RECORDING_FILES.end(),
                       [&](const char* name) { return fs::exists(fs::symlink_status(directory / name, error)); });
}

SessionRecorder::SessionRecorder(const fs::path& directory, double nominal_fps, cv::Size frame_size)
    : directory_(directory), frame_size_(frame_size) {
    // The finite check is needed besides the comparison, because NaN <= 0.0 is false and would
    // pass.
    if (!std::isfinite(nominal_fps) || nominal_fps <= 0.0 || frame_size.width <= 0 || frame_size.height <= 0) {
        throw InvalidArgument("A recording needs a positive frame rate and frame size");
    }
    if (holds_recording(directory)) {
        throw Error("Recording folder " + directory.string() + " already holds a recording; it was left unchanged");
    }
    create_folder(directory);
    manifest_ = initial_manifest(nominal_fps, frame_size);
    // The container rate is raised to at least 1: a nominal 0.5 opens the video at 1.0, while the
    // manifest still records 0.5.
    const double container_fps = std::max(1.0, nominal_fps);
    const fs::path video_path = directory / RECORDING_VIDEO_FILE;
    // The writer opens the file it is given with the umask's mode; made private first, it keeps
    // that mode, and it is checked again once the writer holds it.
    create_private_file(video_path);
    const bool opened = video_.open(video_path.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                                    container_fps, frame_size);
    if (!opened) {
        // The file created above would make `holds_recording` refuse a later attempt in this
        // folder, so it is removed again. A failed removal does not hide the encoder error.
        std::error_code ignored;
        fs::remove(video_path, ignored);
        throw Error("Local video encoder unavailable; raw recording was not started");
    }
    fs::permissions(video_path, fs::perms::owner_read | fs::perms::owner_write);
    ledger_ = std::make_unique<LineFile>(directory / FRAME_LEDGER_FILE);
    samples_ = std::make_unique<LineFile>(directory / FEATURE_SAMPLES_FILE);
}

SessionRecorder::~SessionRecorder() {
    // An exception leaving a destructor would end the program, so a failed close is only logged
    // here.
    try {
        close();
    } catch (const std::exception& error) {
        Logger().exception("Recording could not be closed", error);
    }
}

void SessionRecorder::write_frame(const cv::Mat& frame, std::int64_t capture_ns, std::int64_t capture_sequence,
                                  std::optional<double> source_pts_ms) {
    if (closed_) throw Error("Recording " + directory_.string() + " is already closed");
    if (frame.size() != frame_size_) {
        throw Error("Camera frame size changed from " + std::to_string(frame_size_.width) + " x " +
                    std::to_string(frame_size_.height) + " to " + std::to_string(frame.cols) + " x " +
                    std::to_string(frame.rows) + " during the recording");
    }
    // The row is built before the video is touched, so a non-finite position throws without
    // leaving a stored frame that has no ledger row. The count before the increment is the
    // zero-based video index: the first frame gets 0.
    const std::string row = ledger_row(frame_count_, capture_ns, capture_sequence, source_pts_ms);
    video_.write(frame);
    ledger_->append_line(row);
    ++frame_count_;
}

void SessionRecorder::write_sample(const FeatureSample& sample) {
    // Formatting happens outside the lock to keep the locked part short, and a sample that cannot
    // be formatted leaves file and count unchanged.
    const std::string row = sample_row(sample);
    std::lock_guard lock(sample_mutex_);
    if (closed_) throw Error("Recording " + directory_.string() + " is already closed");
    samples_->append_line(row);
    ++sample_count_;
}

std::int64_t SessionRecorder::sample_count() const {
    std::lock_guard lock(sample_mutex_);
    return sample_count_;
}

void SessionRecorder::close() {
    std::lock_guard lock(sample_mutex_);
    if (closed_) return;
    // Set before the steps that can throw, so a failed close is not tried again by a later call or
    // the destructor. If a line file fails to close, the manifest stays unwritten.
    closed_ = true;
    video_.release();
    ledger_->close();
    samples_->close();
    manifest_["frame_count"] = frame_count_;
    manifest_["sample_count"] = sample_count_;
    manifest_["dropped_recording_frames"] = dropped_recording_frames_.load();
    write_file_atomic(directory_ / RECORDING_MANIFEST_FILE, dump_indented(manifest_) + "\n");
}

}  // namespace tavrin
