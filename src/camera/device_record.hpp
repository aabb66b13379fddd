#pragma once

#include "core/json.hpp"

#include <string>
#include <vector>

namespace tavrin {

// One camera as the device list knows it. `index` is the capture index to hand OpenCV with
// `backend`; `id` is the stable identity the camera is re-resolved by before every open.
struct DeviceRecord {
    int index = 0;
    std::string name;
    std::string id;
    std::string backend = "AUTO";          // "AUTO", "DSHOW" or "MSMF"
    std::vector<DeviceRecord> alternates;  // the same device through another back end

    bool operator==(const DeviceRecord&) const = default;
};

// {index, name, id, backend[, alternates]}: the form the interface keeps and the diagnostics write.
Json device_to_json(const DeviceRecord& device);
Json devices_to_json(const std::vector<DeviceRecord>& devices);

// Reads a kept record back; throws tavrin::Error with one sentence when it is not a device record.
DeviceRecord device_from_json(const Json& value);

// Media Foundation records first, each DirectShow twin attached as its only alternate when its name
// is unique on both sides; every other DirectShow record is kept as a device of its own.
std::vector<DeviceRecord> merge_devices(const std::vector<DeviceRecord>& media_foundation,
                                        const std::vector<DeviceRecord>& direct_show);

}  // namespace tavrin
