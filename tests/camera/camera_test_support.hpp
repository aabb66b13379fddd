/*
 * Shared helpers for camera tests: a polling wait, a log for what a service reports and a rig with
 * one scripted camera. A test builds its service from the rig's options and the log's callbacks,
 * then waits until the log or the service state shows what it expects. The log is locked because
 * callbacks may arrive while the test reads.
 */
#pragma once

#include "camera/camera_service.hpp"
#include "scripted_camera.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::testing {

// Polls until `done` holds or `limit` passes; the limit only keeps a broken build from hanging.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the time, so one that already holds gives true even with a
    // limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What a service handed to its callbacks, safe to read while it runs.
class CallbackLog {
public:
    // The callbacks keep a pointer to this log, so it must outlive the service that uses them. The
    // second callback is left unset.
    CameraCallbacks callbacks() {
        return {[this](const FeatureSample& sample) { add_sample(sample); }, nullptr,
                [this](const std::string& message) { add_error(message); }};
    }
    void add_sample(const FeatureSample& sample) {
        std::lock_guard lock(mutex_);
        samples_.push_back(sample);
    }
    void add_error(const std::string& message) {
        std::lock_guard lock(mutex_);
        errors_.push_back(message);
    }
    // Returns a copy made under the lock, so the caller can walk through it while new samples
    // arrive.
    std::vector<FeatureSample> samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::size_t sample_count() const {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    std::vector<std::string> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<FeatureSample> samples_;
    std::vector<std::string> errors_;
};

// One scripted camera at index 0 named "Scripted Cam", listed and openable.
struct ScriptedRig {
    explicit ScriptedRig(cv::Mat frame = blank_frame())
        : camera(std::make_shared<ScriptedCamera>(std::move(frame))),
          opener(std::make_shared<ScriptedOpener>(std::map<int, std::shared_ptr<ScriptedCamera>>{{0, camera}})),
          devices(std::make_shared<StaticDeviceList>(std::vector<DeviceRecord>{device})) {}

    // The service shares the rig's objects, so a test can still steer the camera through the rig
    // while the service runs.
    CameraServiceOptions options() const { return {devices, opener, {}}; }

    // The order of these members counts: they are initialised from top to bottom, `opener` uses
    // `camera` and `devices` uses `device`.
    DeviceRecord device{0, "Scripted Cam", "scripted-0", "AUTO", {}};
    std::shared_ptr<ScriptedCamera> camera;
    std::shared_ptr<ScriptedOpener> opener;
    std::shared_ptr<StaticDeviceList> devices;
};

inline std::string state_of(const CameraService& service) { return service.get_quality()["state"].get<std::string>(); }

}  // namespace tavrin::testing
