#pragma once

#include "camera/line_file.hpp"
#include "contracts/feature_sample.hpp"
#include "core/json.hpp"

#include <opencv2/core/types.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace tavrin {

// Opt-in raw recording of one camera run into one folder: "camera.avi" (Motion-JPEG at a constant
// nominal rate), the frame ledger tying each stored frame to its capture time and sequence
// number, every processed sample, and "recording.json" written at close. Frames come from the
// camera's recording thread and samples from its processing thread; `close` runs after both.
class SessionRecorder {
public:
    // Creates the folder (with parents) and opens the three files. Refuses a folder that already
    // holds any recording file rather than overwriting it. Throws tavrin::Error with one sentence.
    SessionRecorder(const std::filesystem::path& directory, double nominal_fps, cv::Size frame_size);
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // Appends the frame to the video and its row to the ledger (recording thread only).
    void write_frame(const cv::Mat& frame, std::int64_t capture_ns, std::int64_t capture_sequence,
                     std::optional<double> source_pts_ms);
    // Appends one sample row; safe against a concurrent `write_frame`.
    void write_sample(const FeatureSample& sample);
    // Frames that never reached the recorder because its queue was full (capture thread).
    void add_dropped_frames(std::int64_t count) { dropped_recording_frames_ += count; }

    // Finishes the video and the line files and writes the manifest atomically. Once only; later
    // calls do nothing.
    void close();

    const std::filesystem::path& directory() const { return directory_; }
    std::int64_t frame_count() const { return frame_count_; }
    std::int64_t sample_count() const;
    std::int64_t dropped_recording_frames() const { return dropped_recording_frames_; }

private:
    std::filesystem::path directory_;
    cv::Size frame_size_;
    Json manifest_;
    cv::VideoWriter video_;
    std::unique_ptr<LineFile> ledger_;
    std::unique_ptr<LineFile> samples_;
    mutable std::mutex sample_mutex_;
    std::int64_t frame_count_ = 0;
    std::int64_t sample_count_ = 0;
    std::atomic<std::int64_t> dropped_recording_frames_{0};
    bool closed_ = false;
};

// True when the folder holds any of the four recording files.
bool holds_recording(const std::filesystem::path& directory);

}  // namespace tavrin
