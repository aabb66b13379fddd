/*
 * Pairs freshly extracted samples with stored ones by exact capture time and averages their
 * absolute differences per channel. The reference has to be set first, since a sample added before
 * it finds no partner and is ignored. Each matched sample adds to running sums and counts, which
 * the summary divides without changing them.
 */
#include "reanalysis/feature_comparison.hpp"

#include "contracts/feature_layout.hpp"

#include <algorithm>

namespace tavrin {

void FeatureComparison::set_reference(std::vector<FeatureSample> stored) {
    stored_ = std::move(stored);
    by_capture_.clear();
    // The map points into stored_ by index; of several stored samples with one capture time, the
    // first is kept.
    for (std::size_t i = 0; i < stored_.size(); ++i) by_capture_.emplace(stored_[i].capture_ns, i);
    if (stored_.empty()) unavailable_ = "The session kept no samples with its video.";
}

void FeatureComparison::set_unavailable(std::string reason) {
    stored_.clear();
    by_capture_.clear();
    unavailable_ = std::move(reason);
}

void FeatureComparison::add(const FeatureSample& sample) {
    const auto found = by_capture_.find(sample.capture_ns);
    if (found == by_capture_.end()) return;
    const auto& stored = stored_[found->second].values;
    if (stored.size() != sample.values.size()) return;
    const Eigen::Index n = static_cast<Eigen::Index>(sample.values.size());
    // The first matched pair sets the number of channels; until then the summary lists no means.
    if (sums_.size() != n) {
        sums_ = Eigen::ArrayXd::Zero(n);
        counts_ = Eigen::ArrayXd::Zero(n);
    }
    const Eigen::ArrayXd fresh = Eigen::Map<const Eigen::ArrayXf>(sample.values.data(), n).cast<double>();
    const Eigen::ArrayXd kept = Eigen::Map<const Eigen::ArrayXf>(stored.data(), n).cast<double>();
    const Eigen::ArrayXd difference = (fresh - kept).abs();
    // A NaN or infinity on either side makes the difference non-finite, so that channel adds
    // nothing to sum or count. Differences 0.2, NaN and 0.4 give sum 0.6, count 2 and mean 0.3.
    const auto both = difference.isFinite();
    sums_ += both.select(difference, 0.0);
    counts_ += both.cast<double>();
    ++compared_;
}

Json FeatureComparison::summary() const {
    Json means = Json::array();
    std::optional<Eigen::Index> largest;
    for (Eigen::Index i = 0; i < sums_.size(); ++i) {
        if (counts_[i] == 0.0) {
            means.push_back(nullptr);
            continue;
        }
        const double mean = sums_[i] / counts_[i];
        means.push_back(mean);
        // The comparison is strict, so on a tie the lower channel index stays.
        if (!largest || mean > sums_[*largest] / std::max(counts_[*largest], 1.0)) largest = i;
    }
    Json summary = Json::object();
    summary["compared_samples"] = compared_;
    summary["mean_abs_difference"] = means;
    summary["largest_difference"] =
        largest ? Json{{"channel", static_cast<std::size_t>(*largest) < FEATURE_NAMES.size()
                                       ? Json(FEATURE_NAMES[static_cast<std::size_t>(*largest)])
                                       : Json(*largest)},
                       {"value", sums_[*largest] / counts_[*largest]}}
                : Json(nullptr);
    summary["unavailable"] = unavailable_ ? Json(*unavailable_) : Json(nullptr);
    return summary;
}

}  // namespace tavrin
