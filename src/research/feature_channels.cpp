/*
 * Describes each feature as an XDF channel, deriving its unit and content type from its name
 * alone. The lists are walked in the order eye, pose, motion, flow, and each name yields exactly
 * one channel, so positions follow the layout lists. Most rules match a suffix or a part of the
 * name, and a name that matches none gets the default of its list.
 */
#include "research/feature_channels.hpp"

#include "contracts/feature_layout.hpp"

#include <string_view>

namespace tavrin {

namespace {

bool ends_with(std::string_view text, std::string_view end) {
    // The length test comes first because the subtraction would wrap around for a shorter text.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A tracked point's position, speed, acceleration or variance over its recent history.
const char* motion_unit(std::string_view name) {
    if (ends_with(name, "_acceleration")) return "eye-corner distances/s^2";
    if (ends_with(name, "_speed")) return "eye-corner distances/s";
    if (ends_with(name, "_variance")) return "eye-corner distances^2";
    return "eye-corner distances";
}

// The first match wins, so the order of the tests matters. Exact names such as gaze_velocity
// contain "gaze_" and must stand before that general test, or they would lose their per-second
// unit. A new name that matches nothing is labelled as a mouth distance.
XdfChannel eye_channel(const std::string& name) {
    if (name == "blink_probability_proxy") return {name, "probability", "Blink"};
    if (name == "blink_onset") return {name, "boolean", "Blink"};
    if (ends_with(name, "_s")) return {name, "s", "Blink"};
    if (ends_with(name, "_ear") || name == "ear_asymmetry") return {name, "ratio", "Eyelid"};
    if (name == "gaze_velocity") return {name, "eye widths/s", "Gaze"};
    if (name == "gaze_acceleration") return {name, "eye widths/s^2", "Gaze"};
    if (name == "fixation_variance") return {name, "eye widths^2", "Gaze"};
    if (name.find("gaze_") != std::string::npos) return {name, "eye widths", "Gaze"};
    if (name.find("iris_size") != std::string::npos) return {name, "eye widths", "PupilProxy"};
    if (ends_with(name, "_brightness")) return {name, "fraction of full scale", "Illumination"};
    if (name.find("brow") != std::string::npos) return {name, "eye-corner distances", "Brow"};
    return {name, "eye-corner distances", "Mouth"};
}

XdfChannel pose_channel(const std::string& name) {
    if (name == "head_pitch" || name == "head_yaw" || name == "head_roll") return {name, "degrees", "HeadPose"};
    return {name, "model units/1000", "HeadPose"};
}

XdfChannel flow_channel(const std::string& name) {
    // Tested before the suffix, so a name with "_dir_" is a fraction even if it ends in
    // "_variance".
    if (name.find("_dir_") != std::string::npos) return {name, "fraction", "OpticalFlow"};
    if (ends_with(name, "_variance")) return {name, "(eye-corner distances/s)^2", "OpticalFlow"};
    return {name, "eye-corner distances/s", "OpticalFlow"};
}

}  // namespace

// Changing the order of these loops would shift the position of the channels against the layout.
std::vector<XdfChannel> feature_channels() {
    std::vector<XdfChannel> channels;
    for (const std::string& name : EYE_NAMES) channels.push_back(eye_channel(name));
    for (const std::string& name : POSE_NAMES) channels.push_back(pose_channel(name));
    for (const std::string& name : MOTION_NAMES) channels.push_back({name, motion_unit(name), "Motion"});
    for (const std::string& name : FLOW_NAMES) channels.push_back(flow_channel(name));
    return channels;
}

}  // namespace tavrin
