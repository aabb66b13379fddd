#pragma once

#include "camera/device_list.hpp"

#include <filesystem>

namespace tavrin {

// --camera-diagnostic: lists the cameras without opening any and writes {status "passed", ...,
// devices, camera_started false}. Needs no display. Returns the exit status 0.
int run_camera_diagnostic(const std::filesystem::path& output, const DeviceList& devices = SystemDeviceList());

}  // namespace tavrin
