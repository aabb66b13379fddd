#pragma once

#include "contracts/feature_sample.hpp"
#include "core/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrin {

// The four files of a recording folder.
inline constexpr const char* RECORDING_VIDEO_FILE = "camera.avi";
inline constexpr const char* FRAME_LEDGER_FILE = "frame_timestamps.jsonl";
inline constexpr const char* FEATURE_SAMPLES_FILE = "feature_samples.jsonl";
inline constexpr const char* RECORDING_MANIFEST_FILE = "recording.json";
inline constexpr std::array<const char*, 4> RECORDING_FILES{RECORDING_VIDEO_FILE, FRAME_LEDGER_FILE,
                                                           FEATURE_SAMPLES_FILE, RECORDING_MANIFEST_FILE};
inline constexpr const char* RECORDING_FORMAT_VERSION = "1.0.0";

// One "frame_timestamps.jsonl" line: video_index, capture_ns, capture_sequence, source_pts_ms.
// Throws tavrin::Error for a non-finite position.
std::string ledger_row(std::int64_t video_index, std::int64_t capture_ns, std::int64_t capture_sequence,
                       std::optional<double> source_pts_ms);

// One "feature_samples.jsonl" line. Values and landmarks are written as the shortest text that
// reads back to the same 32-bit number, non-finite entries as null; landmarks null when absent.
std::string sample_row(const FeatureSample& sample);

// The sample a row describes: nulls become NaN, null landmarks none, missing diagnostics {}.
// Throws tavrin::Error naming what is wrong with a row that is not a sample.
FeatureSample sample_from_row(const Json& row, std::size_t feature_count);

}  // namespace tavrin
