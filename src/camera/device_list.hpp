#pragma once

#include "camera/device_record.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace tavrin {

// Where the camera service learns which cameras exist. Listing never opens a camera. The service
// asks it again before every open and reconnect, so a list that changes between calls is how a
// camera leaves and returns. Implementations must be safe to call from several threads.
class DeviceList {
public:
    virtual ~DeviceList() = default;
    virtual std::vector<DeviceRecord> devices() const = 0;
};

// The cameras the system reports (Qt Multimedia's video inputs on Linux), without activating any.
class SystemDeviceList : public DeviceList {
public:
    std::vector<DeviceRecord> devices() const override;
};

// A list set by its owner: for tests and for fixture-backed cameras (see VideoFileCameraOpener).
// `set` replaces it whole, so a device can be made to leave, return or be renamed at any time.
class StaticDeviceList : public DeviceList {
public:
    StaticDeviceList() = default;
    explicit StaticDeviceList(std::vector<DeviceRecord> devices) : devices_(std::move(devices)) {}

    std::vector<DeviceRecord> devices() const override;
    void set(std::vector<DeviceRecord> devices);

private:
    mutable std::mutex mutex_;
    std::vector<DeviceRecord> devices_;
};

// The system's cameras; possibly empty, never an error.
std::vector<DeviceRecord> enumerate_devices();

// The current record with the chosen record's `id` and `name`, with its current index and
// alternates. Throws tavrin::Error "The selected camera changed or disconnected. Refresh devices
// and select it again." when none or several match.
DeviceRecord resolve_device(const DeviceRecord& chosen, const DeviceList& list);

}  // namespace tavrin
