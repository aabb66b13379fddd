#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

inline constexpr std::string_view FEATURE_VERSION = "1.0.0";
inline constexpr int FEATURE_COUNT = 189;

struct FaceRegion {
    std::string name;
    std::vector<int> landmarks;
};

struct TrackedPoint {
    std::string name;
    int landmark;
};

// Facial regions whose optical flow is summarised, in vector order.
extern const std::vector<FaceRegion> REGIONS;
// Points whose motion is followed, in vector order.
extern const std::vector<TrackedPoint> TRACKED;
extern const std::vector<std::string> FLOW_STATS;

extern const std::vector<std::string> EYE_NAMES;     // 23
extern const std::vector<std::string> POSE_NAMES;    // 6
extern const std::vector<std::string> MOTION_NAMES;  // 72
extern const std::vector<std::string> FLOW_NAMES;    // 88
// The 189 channel names of a feature sample's values, in order.
extern const std::vector<std::string> FEATURE_NAMES;

}  // namespace tavrin
