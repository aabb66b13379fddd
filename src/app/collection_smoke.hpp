#pragma once

#include <filesystem>

namespace tavrin {

class AppConfig;

// Frames of the fixture video the mode writes: 20 s at 30 fps, well past a five-probe session.
inline constexpr int COLLECTION_FIXTURE_FRAMES = 600;

// --collection-smoke: a calibration session of five probes driven end to end by the real camera
// service (paced, with opt-in recording into the session folder), stimulus presenter and
// experiment worker, on a Motion-JPEG video of the face fixture. It all happens in a scratch store
// inside the data directory, removed afterwards, so the research record never holds the fixture's
// participant, session or video. Needs a display. Writes the result document; returns the exit
// status.
int run_collection_smoke(const std::filesystem::path& output, const AppConfig& config);

// The same run on a store in `store_dir` (its video in the store's cache, deleted afterwards),
// leaving the store as the run left it. `fixture_frames` is for tests: a short video ends the
// camera signal mid-session.
int run_collection(const std::filesystem::path& output, const std::filesystem::path& store_dir,
                   int fixture_frames = COLLECTION_FIXTURE_FRAMES);

}  // namespace tavrin
