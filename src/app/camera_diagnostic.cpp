#include "app/camera_diagnostic.hpp"

#include "app/self_test_result.hpp"

namespace tavrin {

int run_camera_diagnostic(const std::filesystem::path& output, const DeviceList& devices) {
    Json result = self_test_result("passed");
    result["devices"] = devices_to_json(devices.devices());
    result["camera_started"] = false;
    write_self_test_result(output, result);
    return 0;
}

}  // namespace tavrin
