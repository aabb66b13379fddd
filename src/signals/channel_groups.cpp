/*
 * Holds the tables that pool feature channels into signal and nuisance groups, and derives output
 * names and column indices from them. Names run group by group and, within a group, shape by
 * shape. The encoder appends its coefficients in that same order, so a name and its value share an
 * index.
 */
#include "signals/channel_groups.hpp"

#include "contracts/feature_layout.hpp"
#include "signals/temporal_basis.hpp"

#include <algorithm>

namespace tavrin {

// Group order fixes the layout of the encoded signal: "eyelid" is the second group, so its
// coefficients sit at indices 3 to 5.
const std::vector<ChannelGroup> SIGNAL_GROUPS = {
    {"pupil", {"iris_size_proxy_left", "iris_size_proxy_right"}},
    {"eyelid", {"left_ear", "right_ear"}},
    {"blink", {"blink_probability_proxy"}},
    {"fixation", {"fixation_variance", "gaze_velocity"}},
    {"gaze_shift", {"left_gaze_x", "right_gaze_x", "left_gaze_y", "right_gaze_y"}},
    {"brow", {"left_brow_height", "right_brow_height"}},
    {"mouth", {"mouth_opening", "lip_compression"}},
    {"eye_motion", {"flow_left_eye_magnitude", "flow_right_eye_magnitude"}},
};

const std::vector<ChannelGroup> NUISANCE_GROUPS = {
    {"illumination", {"left_eye_brightness", "right_eye_brightness"}},
    {"pose_rotation", {"head_pitch", "head_yaw", "head_roll"}},
    {"pose_translation", {"head_tx", "head_ty", "head_tz_proxy"}},
    {"head_motion", {"nose_speed", "chin_speed"}},
};

namespace {

std::vector<std::string> output_names(const std::vector<ChannelGroup>& groups) {
    std::vector<std::string> names;
    for (const ChannelGroup& group : groups) {
        // For the first signal group this gives pupil_0, pupil_1 and pupil_2, numbered by position
        // in TEMPORAL_BASIS.
        for (std::size_t shape = 0; shape < TEMPORAL_BASIS.size(); ++shape) {
            names.push_back(group.name + "_" + std::to_string(shape));
        }
    }
    return names;
}

}  // namespace

// Defined after the groups in this file, so they are built from initialised groups.
const std::vector<std::string> SIGNAL_NAMES = output_names(SIGNAL_GROUPS);
const std::vector<std::string> NUISANCE_NAMES = output_names(NUISANCE_GROUPS);

std::vector<std::vector<int>> resolve_group_columns(const std::vector<ChannelGroup>& groups,
                                                    const std::vector<std::string>& feature_names) {
    std::vector<std::vector<int>> columns;
    for (const ChannelGroup& group : groups) {
        // The list is added before any member is looked up, so a group with no match keeps an
        // empty entry and later groups stay aligned with `groups`.
        std::vector<int>& indices = columns.emplace_back();
        for (const std::string& member : group.members) {
            const auto at = std::find(feature_names.begin(), feature_names.end(), member);
            if (at != feature_names.end()) {
                indices.push_back(static_cast<int>(at - feature_names.begin()));
            }
        }
    }
    return columns;
}

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// The language makes this first initialisation thread-safe.
const std::vector<std::vector<int>>& signal_group_columns() {
    static const std::vector<std::vector<int>> columns = resolve_group_columns(SIGNAL_GROUPS, FEATURE_NAMES);
    return columns;
}

const std::vector<std::vector<int>>& nuisance_group_columns() {
    static const std::vector<std::vector<int>> columns = resolve_group_columns(NUISANCE_GROUPS, FEATURE_NAMES);
    return columns;
}

}  // namespace tavrin
