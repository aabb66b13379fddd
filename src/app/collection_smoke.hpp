#pragma once

#include <filesystem>

namespace tavrin {

class AppConfig;

// Frames of the fixture video the mode writes: 20 s at 30 fps, well past a five-probe session.
inline constexpr int COLLECTION_FIXTURE_FRAMES = 600;

// --collection-smoke: a calibration session of five probes driven end to end by the real camera
// service (paced, with opt-in recording into the session folder), stimulus presenter and
// experiment worker, on a Motion-JPEG video of the face fixture written under the data folder's
// cache and deleted afterwards. Needs a display. Writes the result document; returns the exit
// status. `fixture_frames` is for tests: a short video ends the camera signal mid-session.
int run_collection_smoke(const std::filesystem::path& output, const AppConfig& config,
                         int fixture_frames = COLLECTION_FIXTURE_FRAMES);

}  // namespace tavrin
