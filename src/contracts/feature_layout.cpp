/*
 * Fixes the order and names of the feature channels. Hand-written tables of regions, points and
 * statistics are combined into motion and flow names, which are then joined to the eye and pose
 * names. A name's position in FEATURE_NAMES is its channel index, so reordering or extending a
 * table shifts the channels behind it. The tables must stand above the lists built from them,
 * because initialisation here runs from top to bottom.
 */
#include "contracts/feature_layout.hpp"

namespace tavrin {

const std::vector<FaceRegion> REGIONS = {
    {"left_eye", {33, 133, 159, 145}},
    {"right_eye", {362, 263, 386, 374}},
    {"eyebrows", {70, 63, 105, 336, 296, 300}},
    {"mouth", {61, 291, 13, 14, 0, 17}},
    {"jaw", {152, 172, 397, 149, 378}},
    {"left_cheek", {50, 101, 205, 187}},
    {"right_cheek", {280, 330, 425, 411}},
    {"face", {10, 152, 234, 454, 93, 323}},
};

// Each point yields six motion channels, so one more entry would move the flow channels by six and
// break the total of 189.
const std::vector<TrackedPoint> TRACKED = {
    {"nose", 1},         {"upper_lip", 13},   {"lower_lip", 14},  {"left_mouth", 61},
    {"right_mouth", 291}, {"chin", 152},      {"left_jaw", 172},  {"right_jaw", 397},
    {"left_cheek", 205}, {"right_cheek", 425}, {"left_brow", 105}, {"right_brow", 334},
};

const std::vector<std::string> FLOW_STATS = {"dx",        "dy",       "median_dx", "median_dy",
                                             "magnitude", "p90",      "variance",  "dir_right",
                                             "dir_down",  "dir_left", "dir_up"};

const std::vector<std::string> EYE_NAMES = {
    "left_ear",           "right_ear",           "ear_asymmetry",         "blink_probability_proxy",
    "blink_onset",        "blink_duration_s",    "blink_interval_s",      "left_gaze_x",
    "left_gaze_y",        "right_gaze_x",        "right_gaze_y",          "gaze_velocity",
    "gaze_acceleration",  "fixation_variance",   "iris_size_proxy_left",  "iris_size_proxy_right",
    "left_eye_brightness", "right_eye_brightness", "mouth_opening",       "lip_compression",
    "mouth_width",        "left_brow_height",    "right_brow_height",
};

const std::vector<std::string> POSE_NAMES = {"head_pitch", "head_yaw", "head_roll",
                                             "head_tx",    "head_ty",  "head_tz_proxy"};

namespace {

std::vector<std::string> motion_names() {
    std::vector<std::string> names;
    for (const TrackedPoint& point : TRACKED) {
        for (const char* stat : {"x", "y", "z", "speed", "acceleration", "variance"}) {
            names.push_back(point.name + "_" + stat);
        }
    }
    return names;
}

// The prefix separates names used in both tables: "left_cheek_variance" is motion,
// "flow_left_cheek_variance" is flow. Region 3 (mouth) with statistic 5 (p90) gives 3 * 11 + 5 =
// 38 here.
std::vector<std::string> flow_names() {
    std::vector<std::string> names;
    for (const FaceRegion& region : REGIONS) {
        for (const std::string& stat : FLOW_STATS) {
            names.push_back("flow_" + region.name + "_" + stat);
        }
    }
    return names;
}

std::vector<std::string> all_names() {
    std::vector<std::string> names;
    // Eye names take indices 0 to 22, pose 23 to 28, motion 29 to 100 and flow 101 to 188, so flow
    // entry 38 is channel 139.
    for (const auto* part : {&EYE_NAMES, &POSE_NAMES, &MOTION_NAMES, &FLOW_NAMES}) {
        names.insert(names.end(), part->begin(), part->end());
    }
    return names;
}

}  // namespace

const std::vector<std::string> MOTION_NAMES = motion_names();
const std::vector<std::string> FLOW_NAMES = flow_names();
// Must stay last: all_names() reads the two lists above, which hold nothing usable until they are
// initialised.
const std::vector<std::string> FEATURE_NAMES = all_names();

}  // namespace tavrin
