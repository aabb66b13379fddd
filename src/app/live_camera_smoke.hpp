#pragma once

#include "camera/camera_service.hpp"

#include <filesystem>
#include <string>

namespace tavrin {

// --live-camera-smoke: with the operator's consent, opens exactly the one connected camera named
// `camera_name` at 1280 x 720 and 30 fps for `duration_seconds`, and writes transport
// diagnostics only: no image and no video is kept. Shows a small notice window when a display is
// available; runs without one otherwise. Returns 0 when the result is "passed", else 1.
// `camera` replaces the system's cameras (for tests: a StaticDeviceList and a VideoFileCameraOpener).
int run_live_camera_smoke(const std::filesystem::path& output, const std::string& camera_name,
                          double duration_seconds = 7.5, CameraServiceOptions camera = {});

}  // namespace tavrin
