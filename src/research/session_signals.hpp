#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tavrin {

// The facial feature samples stored for a session, by capture time.
struct StoredSamples {
    std::vector<std::int64_t> capture_ns;
    std::vector<float> values;  // samples x FEATURE_NAMES, NaN where missing
};

// The live sample chunks ("signals_*.npz") when the session has any, else the samples of its
// retained recordings ("feature_samples.jsonl" of the session folder and its segments). A torn last
// line of a recording is left out; anything else unreadable fails with one sentence naming the file.
StoredSamples stored_feature_samples(const std::filesystem::path& session_dir);

// One frame of a retained video.
struct StoredFrame {
    std::int64_t capture_ns = 0;
    std::int64_t video_index = 0;
    std::int64_t capture_sequence = 0;
    std::int64_t segment = 0;  // 0 for the session folder, then the recording segments in order
};

// The frame ledgers of the session folder and its recording segments, by capture time.
std::vector<StoredFrame> stored_frames(const std::filesystem::path& session_dir);

}  // namespace tavrin
