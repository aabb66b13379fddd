/*
 * Adds the given device list to a self-test document, marks it passed even when the list is empty,
 * and writes it.
 */
#include "app/camera_diagnostic.hpp"

#include "app/self_test_result.hpp"

namespace tavrin {

int run_camera_diagnostic(const std::filesystem::path& output, const DeviceList& devices) {
    Json result = self_test_document();
    result["status"] = "passed";
    result["devices"] = devices_to_json(devices.devices());
    result["camera_started"] = false;
    return write_self_test_result(output, result);
}

}  // namespace tavrin
