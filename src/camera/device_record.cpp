/*
 * Converts device records to and from JSON and merges the lists of two back ends into one. Writing
 * and reading both recurse through the alternates, so a nested record has the same form as an
 * outer one.
 */
#include "camera/device_record.hpp"

#include "core/error.hpp"

#include <algorithm>

namespace tavrin {

namespace {

constexpr const char* kNotADevice = "Camera device record must hold an index, a name, an id and a back end";

bool is_known_backend(const std::string& backend) {
    return backend == "AUTO" || backend == "DSHOW" || backend == "MSMF";
}

}  // namespace

Json device_to_json(const DeviceRecord& device) {
    Json record = Json::object();
    record["index"] = device.index;
    record["name"] = device.name;
    record["id"] = device.id;
    record["backend"] = device.backend;
    // The key is left out when there are no alternates, and device_from_json accepts its absence.
    if (!device.alternates.empty()) record["alternates"] = devices_to_json(device.alternates);
    return record;
}

Json devices_to_json(const std::vector<DeviceRecord>& devices) {
    Json list = Json::array();
    for (const DeviceRecord& device : devices) list.push_back(device_to_json(device));
    return list;
}

DeviceRecord device_from_json(const Json& value) {
    if (!value.is_object() || !value.contains("index") || !value["index"].is_number_integer() ||
        !value.contains("name") || !value["name"].is_string() || !value.contains("id") || !value["id"].is_string() ||
        !value.contains("backend") || !value["backend"].is_string() ||
        !is_known_backend(value["backend"].get<std::string>())) {
        throw Error(kNotADevice);
    }
    DeviceRecord device;
    device.index = value["index"].get<int>();
    device.name = value["name"].get<std::string>();
    device.id = value["id"].get<std::string>();
    device.backend = value["backend"].get<std::string>();
    if (value.contains("alternates")) {
        if (!value["alternates"].is_array()) throw Error(kNotADevice);
        // Each alternate passes the same checks, so one malformed alternate rejects the whole
        // record.
        for (const Json& alternate : value["alternates"]) device.alternates.push_back(device_from_json(alternate));
    }
    return device;
}

std::vector<DeviceRecord> merge_devices(const std::vector<DeviceRecord>& media_foundation,
                                        const std::vector<DeviceRecord>& direct_show) {
    std::vector<DeviceRecord> merged = media_foundation;
    for (const DeviceRecord& twin : direct_show) {
        const auto same_name = [&](const DeviceRecord& other) { return other.name == twin.name; };
        // The back end test matters because merged also collects unpaired DirectShow records
        // during the loop, and those must not count as matches.
        const auto media_foundation_match = [&](const DeviceRecord& other) {
            return same_name(other) && other.backend == "MSMF";
        };
        const auto matches = std::count_if(merged.begin(), merged.end(), media_foundation_match);
        const auto twins = std::count_if(direct_show.begin(), direct_show.end(), same_name);
        // One "Cam" on each side becomes a single record with an alternate. With two DirectShow
        // records named "Cam", twins is 2, so both are appended and the result has three records.
        if (matches == 1 && twins == 1) {
            auto target = std::find_if(merged.begin(), merged.end(), media_foundation_match);
            target->alternates = {twin};
        } else {
            merged.push_back(twin);
        }
    }
    return merged;
}

}  // namespace tavrin
