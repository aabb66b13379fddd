#pragma once

#include <string>
#include <vector>

namespace tavrin {

// Feature channels that measure one thing, projected together onto the evoked shapes.
struct ChannelGroup {
    std::string name;
    std::vector<std::string> members;  // names in FEATURE_NAMES
};

extern const std::vector<ChannelGroup> SIGNAL_GROUPS;    // 8 groups
extern const std::vector<ChannelGroup> NUISANCE_GROUPS;  // 4 groups: confounds, not responses
extern const std::vector<std::string> SIGNAL_NAMES;      // "<group>_<shape>", 24 entries
extern const std::vector<std::string> NUISANCE_NAMES;    // 12 entries

// Column indices of each signal (nuisance) group's members in FEATURE_NAMES, looked up once; a
// member missing from FEATURE_NAMES is skipped.
const std::vector<std::vector<int>>& signal_group_columns();
const std::vector<std::vector<int>>& nuisance_group_columns();

// Column indices of `groups` in `feature_names`, skipping names that are not there.
std::vector<std::vector<int>> resolve_group_columns(const std::vector<ChannelGroup>& groups,
                                                    const std::vector<std::string>& feature_names);

}  // namespace tavrin
