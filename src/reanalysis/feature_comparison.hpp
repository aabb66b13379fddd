#pragma once

#include "contracts/feature_sample.hpp"
#include "core/json.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin {

// The mean absolute difference per channel between re-extracted samples and the stored samples
// of the same frames (same capture time), over the values finite in both.
class FeatureComparison {
public:
    void set_reference(std::vector<FeatureSample> stored);
    // Nothing to compare with, and why.
    void set_unavailable(std::string reason);

    void add(const FeatureSample& sample);

    // compared_samples, mean_abs_difference (one per channel, null where no pair was finite),
    // largest_difference {channel, value} and unavailable (the reason, or null).
    Json summary() const;

private:
    std::vector<FeatureSample> stored_;
    std::unordered_map<std::int64_t, std::size_t> by_capture_;
    Eigen::ArrayXd sums_;
    Eigen::ArrayXd counts_;
    std::int64_t compared_ = 0;
    std::optional<std::string> unavailable_;
};

}  // namespace tavrin
