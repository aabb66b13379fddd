#pragma once

#include "core/json.hpp"
#include "vision/face_tracker.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavrin {

// Frames done and frames to do; called on the re-extracting thread.
using FrameProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Why the session's kept video cannot be re-extracted (no kept video, or today's re-extraction
// already exists), or nothing when it can.
std::optional<std::string> reextraction_unavailable(const std::filesystem::path& session_folder);

// Runs today's face tracker and feature extractor over every kept frame of the session (the
// session folder and each recording segment), each frame at its capture time from the frame
// ledger, and stores the samples as a derived record beside the session (current_reextraction_dir)
// with a manifest: versions, frames read and without a face, whether a video ended early, and the
// mean difference per channel against the stored samples of the same frames. Returns the manifest,
// or nothing when cancelled. A video that is not a video, has no frames or changes frame size
// fails with one sentence; a failure or a cancel leaves no derived record behind.
std::optional<Json> reextract_session(const std::filesystem::path& session_folder, const FrameProgress& progress,
                                      const std::atomic<bool>& cancel, const FaceTrackerOptions& tracker = {});

}  // namespace tavrin
