/*
 * Supplies camera lists, either from the system's video inputs or from a list guarded by a mutex,
 * and finds a chosen camera again in a fresh list.
 */
#include "camera/device_list.hpp"

#include "camera/video_inputs.hpp"
#include "core/error.hpp"

#include <algorithm>

namespace tavrin {

namespace {
constexpr const char* kDeviceChanged =
    "The selected camera changed or disconnected. Refresh devices and select it again.";
}  // namespace

std::vector<DeviceRecord> SystemDeviceList::devices() const { return device_records_from_video_inputs(video_inputs()); }

std::vector<DeviceRecord> StaticDeviceList::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

void StaticDeviceList::set(std::vector<DeviceRecord> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

std::vector<DeviceRecord> enumerate_devices() { return SystemDeviceList().devices(); }

DeviceRecord resolve_device(const DeviceRecord& chosen, const DeviceList& list) {
    const std::vector<DeviceRecord> current = list.devices();
    const auto same_identity = [&](const DeviceRecord& device) {
        return device.id == chosen.id && device.name == chosen.name;
    };
    // Exactly one match is required: with two records of the same id and name there is no telling
    // which was chosen. Counting and finding use one snapshot, so the list cannot change in
    // between.
    if (std::count_if(current.begin(), current.end(), same_identity) != 1) throw Error(kDeviceChanged);
    return *std::find_if(current.begin(), current.end(), same_identity);
}

}  // namespace tavrin
