/*
 * Multiplies a fixed factor for each distinct flag into a score from 0 to 1; no flags give 1.
 */
#include "vision/quality_penalties.hpp"

#include <map>
#include <set>

namespace tavrin {

double quality_from_flags(const std::vector<std::string>& flags) {
    static const std::map<std::string, double> kPenalties = {
        {"low_lighting", 0.5},        {"overexposed", 0.5},         {"lighting_shift", 0.55},
        {"blur_or_occlusion", 0.6},   {"face_too_small", 0.4},      {"face_outside_frame", 0.3},
        {"nonfrontal_pose", 0.45},    {"large_head_movement", 0.35}, {"blink_obstruction", 0.8},
        {"eye_resolution_low", 0.75}, {"roi_invalid", 0.65},        {"camera_frame_dropped", 0.85},
        {"frame_gap", 0.3},           {"multiple_faces", 0.0},      {"timestamp_discontinuity", 0.0},
    };
    double quality = 1.0;
    // The set makes a repeated flag count once: low_lighting twice and face_too_small give 0.5 *
    // 0.4 = 0.2. A factor of 0 forces the result to 0 whatever else is present.
    for (const std::string& flag : std::set<std::string>(flags.begin(), flags.end())) {
        const auto found = kPenalties.find(flag);
        if (found != kPenalties.end()) {
            quality *= found->second;
        }
    }
    return quality;
}

}  // namespace tavrin
