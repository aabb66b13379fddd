#pragma once

#include "contracts/matrix.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// One frame of a retained video: when it was captured and where it sits in its own file.
struct TimelineFrame {
    std::int64_t capture_ns = 0;
    std::int64_t video_index = 0;
    std::string recording_segment;  // "." for the session folder, "recording_segments/{name}" else
    std::optional<std::int64_t> capture_sequence;  // the camera's frame number, when the row has one
};

// One processed sample of a recording, as far as replay draws it.
struct TimelineSample {
    std::int64_t capture_ns = 0;
    std::optional<double> quality;
    std::optional<MatrixXfR> landmarks;  // normalised x and y per landmark, NaN where not recorded
    std::string recording_segment;
};

// Every recording of a session on one capture-time axis.
struct RecordingTimeline {
    std::map<std::string, std::filesystem::path> recordings;  // recording key -> its video
    std::vector<TimelineFrame> frames;                         // by capture time, ties in reading order
    std::vector<TimelineSample> samples;                       // by capture time, ties in reading order
};

// Merges the frame ledgers and feature samples of the session folder and its recording segments.
// Refuses, with one sentence, recordings that leave the session through links or paths, ledger rows
// without integer times and non-negative video positions, and a session without any frame. A torn
// last line (the writer stopped mid-line) is left out.
RecordingTimeline recording_timeline(const std::filesystem::path& session_dir);

}  // namespace tavrin
