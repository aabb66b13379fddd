#pragma once

#include "core/json.hpp"
#include "ml/estimator.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin {

// The label channels a known-target session records on its windows.
inline const std::vector<std::string> RELATION_CHANNELS = {"semantic_label", "letter_label", "label"};

// Known relations of probes to the target against one summary feature of their response windows.
struct FeatureRelation {
    std::vector<double> relation;  // the window's label in the chosen channel
    std::vector<double> feature;   // the window vector's value at the chosen index
    ml::Matrix confounds;          // n × 2: probe character count, window quality
};

// Valid windows of a session ledger with a label in `channel` and a finite feature value. A window
// whose `file` is not a plain name of a regular file in `session_dir`, or that does not read, is
// left out, as is one without a label in the channel.
FeatureRelation collect_feature_relation(const Json& events, const std::filesystem::path& session_dir,
                                         const std::string& channel, int feature_index);

// The partial-correlation gradient analysis of the relation (199 permutations), with the
// feature, channel, confounds, session and limitations it was made under.
Json analyse_feature_relation(const FeatureRelation& data, const std::string& feature, const std::string& channel,
                              const std::string& session_id);

}  // namespace tavrin
