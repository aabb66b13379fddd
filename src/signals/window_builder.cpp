/*
 * Keeps recent samples in strictly increasing capture time and cuts windows out of them. Adding
 * refuses a sample that is not later than the newest and drops from the front what has grown too
 * old; the resulting order is what lets a cut find its bounds by binary search. A cut copies its
 * samples under the lock and assembles the window after releasing it, so an append waits for the
 * copy but not for the arithmetic. Clearing also forgets the newest time, so the next sample may
 * start anywhere.
 */
#include "signals/window_builder.hpp"

#include "core/error.hpp"
#include "signals/window_cut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tavrin {
namespace {

constexpr std::int64_t kMaxNs = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinNs = std::numeric_limits<std::int64_t>::min();

// Whole nanoseconds of a non-negative duration, saturated so that huge settings cannot overflow.
std::int64_t whole_nanoseconds(double nanoseconds) {
    // The limit lies below the 64-bit maximum of about 9.22e18, so the cast stays in range. The
    // negated test sends NaN to the maximum as well.
    if (!(nanoseconds < 9.0e18)) {
        return kMaxNs;
    }
    return nanoseconds > 0.0 ? static_cast<std::int64_t>(nanoseconds) : 0;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        // A sum can overflow only when both terms have the same sign, so the sign of b tells which
        // end was passed.
        return b > 0 ? kMaxNs : kMinNs;
    }
    return sum;
}

// Needs a sorted list, and keeps it sorted by inserting at the position found.
void add_flag_once(std::vector<std::string>& flags, const std::string& flag) {
    const auto at = std::lower_bound(flags.begin(), flags.end(), flag);
    if (at == flags.end() || *at != flag) {
        flags.insert(at, flag);
    }
}

}  // namespace

WindowBuilder::WindowBuilder(WindowBuilderSettings settings)
    : settings_(settings), max_age_ns_(whole_nanoseconds(settings.max_seconds * 1e9)) {}

bool WindowBuilder::add(FeatureSample sample) {
    if (std::cmp_not_equal(sample.values.size(), settings_.feature_count)) {
        throw InvalidArgument("Feature schema does not match this window builder");
    }
    std::lock_guard lock(mutex_);
    if (!samples_.empty() && sample.capture_ns <= samples_.back().capture_ns) {
        ++discontinuities_;
        // The refused sample is not stored, so the mark goes on the one before the break. After a
        // sample at 100, one at 100 or 90 is refused and the sample at 100 is flagged, which makes
        // assemble_window reject a window that contains it.
        add_flag_once(samples_.back().flags, "timestamp_discontinuity");
        return false;
    }
    const std::int64_t oldest_kept_ns = saturating_add(sample.capture_ns, -max_age_ns_);
    samples_.push_back(std::move(sample));
    // The maximum age is never negative, so the newest sample stays and the loop ends before the
    // deque is empty.
    while (samples_.front().capture_ns < oldest_kept_ns) {
        samples_.pop_front();
    }
    return true;
}

ResponseWindow WindowBuilder::build(std::int64_t onset_ns, double baseline_ms, double response_ms) const {
    // An infinite duration is no duration either; it would also overflow the nanosecond bounds.
    if (!(baseline_ms > 0.0 && std::isfinite(baseline_ms) && response_ms > 0.0 && std::isfinite(response_ms))) {
        throw InvalidArgument("Both window durations must be positive");
    }
    const std::int64_t start_ns = saturating_add(onset_ns, -whole_nanoseconds(baseline_ms * 1e6));
    const std::int64_t end_ns = saturating_add(onset_ns, whole_nanoseconds(response_ms * 1e6));

    WindowCut cut;
    {
        std::lock_guard lock(mutex_);
        const auto by_time = [](const FeatureSample& sample, std::int64_t ns) { return sample.capture_ns < ns; };
        // Both ends are inclusive: lower_bound keeps a sample exactly at start_ns, and upper_bound
        // one exactly at end_ns.
        const auto first = std::lower_bound(samples_.begin(), samples_.end(), start_ns, by_time);
        const auto last = std::upper_bound(samples_.begin(), samples_.end(), end_ns,
                                           [](std::int64_t ns, const FeatureSample& sample) { return ns < sample.capture_ns; });
        const auto count = static_cast<std::size_t>(std::max<std::ptrdiff_t>(last - first, 0));
        cut.capture_ns.reserve(count);
        cut.quality.reserve(count);
        cut.flags.reserve(count);
        cut.values.resize(static_cast<Eigen::Index>(count), settings_.feature_count);
        Eigen::Index row = 0;
        for (auto sample = first; sample < last; ++sample, ++row) {
            cut.capture_ns.push_back(sample->capture_ns);
            cut.quality.push_back(sample->quality);
            cut.flags.push_back(sample->flags);
            // Reads feature_count floats through a raw pointer; the size check in add guarantees
            // that they are there.
            cut.values.row(row) = Eigen::Map<const Eigen::RowVectorXf>(sample->values.data(), settings_.feature_count);
        }
    }
    return assemble_window(std::move(cut), onset_ns, baseline_ms, response_ms, settings_);
}

void WindowBuilder::clear() {
    std::lock_guard lock(mutex_);
    samples_.clear();
    discontinuities_ = 0;
}

std::vector<FeatureSample> WindowBuilder::samples() const {
    std::lock_guard lock(mutex_);
    return {samples_.begin(), samples_.end()};
}

std::size_t WindowBuilder::size() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

std::int64_t WindowBuilder::discontinuities() const {
    std::lock_guard lock(mutex_);
    return discontinuities_;
}

}  // namespace tavrin
