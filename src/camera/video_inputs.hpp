#pragma once

#include "camera/device_record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// A video input as Qt Multimedia describes it: its description and the raw bytes of its id
// (on Linux the device node, e.g. "/dev/video2").
struct VideoInput {
    std::string description;
    std::string id;
};

// The system's video inputs, in Qt's order. Lists without activating any camera. From a thread
// other than the application's, the application's thread does the listing (waiting up to 2 s).
std::vector<VideoInput> video_inputs();

// N of a V4L2 node "/dev/videoN" after following links (e.g. /dev/v4l/by-id/...), else nothing.
std::optional<int> video_node_index(const std::string& device_path);

// One "AUTO" record per input whose node gives a capture index, sorted by that index. OpenCV's
// V4L2 index is the node number, while Qt leaves out metadata nodes and orders by its own rules,
// so a list position would open another device. `id` is the hexadecimal text of the id bytes.
std::vector<DeviceRecord> device_records_from_video_inputs(const std::vector<VideoInput>& inputs);

}  // namespace tavrin
