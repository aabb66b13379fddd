/*
 * Estimates a resting spread for each feature, using medians so that a few outlying samples have
 * little effect. fit() drops samples of the wrong length, records their count, time span and
 * median quality, then fills the scale and judges whether the baseline is usable. report() turns
 * the result into JSON. The trial encoder tests for the presence of `scale`, not for `usable`.
 */
#include "signals/idle_baseline.hpp"

#include "contracts/feature_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin {
namespace {

constexpr std::size_t kMinSamples = 15;

// Median of the finite values (mean of the middle two for an even count); NaN when none.
double finite_median(std::vector<double> values) {
    // Must come before the selection below, since NaN has no consistent order and would break
    // nth_element.
    std::erase_if(values, [](double value) { return !std::isfinite(value); });
    if (values.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) {
        return upper;
    }
    // nth_element leaves nothing larger than `upper` in front of it, so the largest value there is
    // the lower middle one. For 4, 1, 3, 2 the two are 3 and 2, giving 2.5.
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return 0.5 * (lower + upper);
}

}  // namespace

IdleBaseline& IdleBaseline::fit(std::span<const FeatureSample> recording) {
    const std::size_t feature_count = FEATURE_NAMES.size();
    std::vector<const FeatureSample*> kept;
    for (const FeatureSample& sample : recording) {
        if (sample.values.size() == feature_count) {
            kept.push_back(&sample);
        }
    }
    if (kept.size() < kMinSamples) {
        return *this;
    }

    std::vector<double> qualities;
    // front() relies on the minimum count checked above. Taking the minimum and maximum means the
    // samples need not be in time order.
    std::int64_t earliest_ns = kept.front()->capture_ns;
    std::int64_t latest_ns = earliest_ns;
    for (const FeatureSample* sample : kept) {
        qualities.push_back(sample->quality);
        earliest_ns = std::min(earliest_ns, sample->capture_ns);
        latest_ns = std::max(latest_ns, sample->capture_ns);
    }
    samples = static_cast<int>(kept.size());
    seconds = static_cast<double>(latest_ns - earliest_ns) / 1e9;
    quality = finite_median(std::move(qualities));

    std::vector<double> spreads(feature_count, std::numeric_limits<double>::quiet_NaN());
    std::size_t with_scale = 0;
    std::vector<double> column(kept.size());
    for (std::size_t feature = 0; feature < feature_count; ++feature) {
        for (std::size_t k = 0; k < kept.size(); ++k) {
            column[k] = kept[k]->values[feature];
        }
        const double centre = finite_median(column);
        std::vector<double> deviations(column.size());
        std::transform(column.begin(), column.end(), deviations.begin(),
                       [centre](double value) { return std::abs(value - centre); });
        // The factor makes the median absolute deviation comparable to a standard deviation for
        // normally distributed data: a deviation of 2 becomes about 2.97.
        const double spread = 1.4826 * finite_median(std::move(deviations));
        // A constant feature has spread 0 and one without finite values has NaN; both keep the NaN
        // set above and do not count towards `usable`.
        if (std::isfinite(spread) && spread > 1e-9) {
            spreads[feature] = spread;
            ++with_scale;
        }
    }
    scale = std::move(spreads);
    // A NaN quality fails the comparison, so the baseline is then unusable. Exactly half the
    // features with a scale is not enough: 10 of 20 fails, 11 passes.
    usable = quality >= 0.4 && 2 * with_scale > feature_count;
    return *this;
}

Json IdleBaseline::report() const {
    const auto channels_with_scale =
        scale ? std::count_if(scale->begin(), scale->end(), [](double value) { return std::isfinite(value); }) : 0;
    Json report = Json::object();
    report["samples"] = samples;
    report["seconds"] = std::nearbyint(seconds * 100.0) / 100.0;
    report["median_quality"] = quality;
    report["usable"] = usable;
    report["channels_with_scale"] = channels_with_scale;
    report["note"] = "resting scale reference only; carries no target or response label";
    // `quality` is NaN when no kept sample had a finite one, and JSON has no number for that.
    return with_null_for_non_finite(report);
}

}  // namespace tavrin
