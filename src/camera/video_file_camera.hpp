#pragma once

#include "camera/capture_source.hpp"

#include <filesystem>
#include <map>
#include <memory>

namespace tavrin {

// A local video file that stands in for a camera index.
struct VideoFileCamera {
    std::filesystem::path file;
    bool paced = true;   // deliver frame n no earlier than n / (the file's rate) after opening
    bool loop = false;   // start again at the end; otherwise reads fail there like an unplugged camera
};

// Opens camera indices as video files, so the real camera service (tracker, recorder, recovery)
// runs on a fixture as if it were that camera. Use it with a StaticDeviceList that names the
// same indices:
//
//   auto devices = std::make_shared<StaticDeviceList>(std::vector<DeviceRecord>{{0, "Fixture", "fixture-0"}});
//   auto opener = std::make_shared<VideoFileCameraOpener>(std::map<int, VideoFileCamera>{{0, {clip}}});
//   CameraService service(callbacks, {devices, opener});
//
// A file route opens the file itself; a camera index without a file does not open.
class VideoFileCameraOpener : public CaptureOpener {
public:
    explicit VideoFileCameraOpener(std::map<int, VideoFileCamera> cameras) : cameras_(std::move(cameras)) {}
    std::unique_ptr<CaptureSource> open(const CaptureRoute& route) override;

private:
    std::map<int, VideoFileCamera> cameras_;
};

}  // namespace tavrin
