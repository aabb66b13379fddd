/*
 * Judges and reduces the samples cut around one onset. Each sample gets a time relative to the
 * onset and is sorted into unusable, before or after; the before rows give the baseline, which is
 * subtracted from the series, and the after rows of that series give the summary vector. Timing
 * checks run over all samples and again over the usable ones, so missing frames and lost tracking
 * get different flags. A failed check clears validity but does not stop the work, so a window
 * rejected here still carries its series, vector and quality.
 */
#include "signals/window_cut.hpp"

#include "contracts/flags.hpp"
#include "signals/window_summary.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin {

const std::vector<std::string> HARD_SAMPLE_FLAGS = {"camera_disconnected", "face_lost", "multiple_faces",
                                                    "timestamp_discontinuity"};

namespace {

using RowArrayXd = Eigen::Array<double, 1, Eigen::Dynamic>;

constexpr float kMissingSample = std::numeric_limits<float>::quiet_NaN();

bool has_flag(const std::vector<std::string>& flags, const std::string& flag) {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

bool is_usable(double quality, const std::vector<std::string>& flags, double min_quality) {
    // A non-finite quality is no measurement of quality at all.
    if (!std::isfinite(quality) || quality < min_quality) {
        return false;
    }
    return std::none_of(HARD_SAMPLE_FLAGS.begin(), HARD_SAMPLE_FLAGS.end(),
                        [&](const std::string& hard) { return has_flag(flags, hard); });
}

// Needs ascending times; fewer than two of them give 0.
double largest_step(const std::vector<double>& times) {
    double largest = 0.0;
    for (std::size_t k = 1; k < times.size(); ++k) {
        largest = std::max(largest, times[k] - times[k - 1]);
    }
    return largest;
}

// True when the times leave a hole: at the window's start, at its end, or between two samples.
bool leaves_gap(const std::vector<double>& times, double b, double r, double g) {
    // Needs at least one time. With b = 0.5, r = 1.5 and g = 0.25, the first time must be at or
    // before -0.25 and the last at or after 1.25.
    return times.front() > -b + g || times.back() < r - g || (times.size() >= 2 && largest_step(times) > g);
}

// Per column, the mean of the finite values; missing where a column has none.
Eigen::RowVectorXf finite_column_means(const MatrixXfR& rows) {
    const Eigen::ArrayXXd values = rows.cast<double>().array();
    const auto finite = values.isFinite();
    const RowArrayXd count = finite.cast<double>().colwise().sum();
    const RowArrayXd sum = finite.select(values, 0.0).colwise().sum();
    // The floor of 1 avoids a division by zero in columns without finite values, which the select
    // then turns into NaN.
    return (count > 0.0).select(sum / count.max(1.0), std::numeric_limits<double>::quiet_NaN()).matrix().cast<float>();
}

// The vectors keep their full length, filled with NaN, so they can be indexed like those of any
// other window.
ResponseWindow empty_window(std::int64_t onset_ns, int feature_count) {
    ResponseWindow window;
    window.onset_ns = onset_ns;
    window.series.resize(0, feature_count);
    window.baseline.assign(static_cast<std::size_t>(feature_count), kMissingSample);
    window.vector.assign(4 * static_cast<std::size_t>(feature_count), kMissingSample);
    window.quality = 0.0;
    window.valid = false;
    window.flags = {"no_samples"};
    return window;
}

}  // namespace

ResponseWindow assemble_window(WindowCut cut, std::int64_t onset_ns, double baseline_ms, double response_ms,
                               const WindowBuilderSettings& settings) {
    const int feature_count = settings.feature_count;
    const std::size_t count = cut.capture_ns.size();
    if (count == 0) {
        return empty_window(onset_ns, feature_count);
    }
    const double b = baseline_ms / 1000.0;
    const double r = response_ms / 1000.0;
    const double g = settings.max_gap_ms / 1000.0;

    ResponseWindow window;
    window.onset_ns = onset_ns;
    window.times.reserve(count);
    std::vector<double> usable_times;
    std::vector<Eigen::Index> before_rows;
    std::vector<Eigen::Index> after_rows;
    std::vector<double> after_times;
    double quality_sum = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double time = static_cast<double>(cut.capture_ns[k] - onset_ns) / 1e9;
        window.times.push_back(time);
        // Flags are gathered before the usability test, so the window also reports those of
        // samples it does not use.
        window.flags.insert(window.flags.end(), cut.flags[k].begin(), cut.flags[k].end());
        const auto row = static_cast<Eigen::Index>(k);
        if (!is_usable(cut.quality[k], cut.flags[k], settings.min_quality)) {
            // The row is blanked rather than removed, which keeps the series aligned with
            // window.times.
            cut.values.row(row).setConstant(kMissingSample);
            continue;
        }
        quality_sum += cut.quality[k];
        usable_times.push_back(time);
        // A sample exactly at the onset counts as response, not as baseline.
        if (time < 0.0) {
            before_rows.push_back(row);
        } else {
            after_rows.push_back(row);
            after_times.push_back(time);
        }
    }
    normalize_flags(window.flags);

    // A negative setting is raised to 0 first, because the cast to an unsigned type would make it
    // huge.
    const auto min_samples = static_cast<std::size_t>(std::max(settings.min_samples, 0));
    bool valid = before_rows.size() >= min_samples && after_rows.size() >= min_samples;
    if (has_flag(window.flags, "timestamp_discontinuity")) {
        valid = false;
    }
    if (window.times.front() > -b + g || window.times.back() < r - g) {
        window.flags.push_back("incomplete_window");
        valid = false;
    }
    if (count >= 2 && largest_step(window.times) > g) {
        window.flags.push_back("frame_gap");
        valid = false;
    }
    // Without usable samples there is no first or last time to read. The coverage test further
    // down then finds no finite entry in the vector.
    if (!usable_times.empty() && leaves_gap(usable_times, b, r, g)) {
        window.flags.push_back("tracking_gap");
        valid = false;
    }
    if (!valid) {
        window.flags.push_back("insufficient_valid_samples");
    }

    const MatrixXfR before = cut.values(before_rows, Eigen::all);
    const Eigen::RowVectorXf baseline = finite_column_means(before);
    window.baseline.assign(baseline.data(), baseline.data() + baseline.size());
    // A feature without a finite baseline value becomes NaN in the whole series.
    window.series = cut.values.rowwise() - baseline;

    const MatrixXfR after = window.series(after_rows, Eigen::all);
    window.vector = summary_vector(after, after_times, feature_count);

    const double span = std::max(0.0, window.times.back() - window.times.front());
    // Unusable samples add nothing to the sum but still count in the divisor. Eight of ten samples
    // usable at 0.9 give 0.72, and a span of 1.8 s out of 2.0 s lowers that to 0.648.
    window.quality = quality_sum / static_cast<double>(count) * std::min(1.0, span / (b + r));

    const auto finite_entries = std::count_if(window.vector.begin(), window.vector.end(),
                                              [](float value) { return std::isfinite(value); });
    // When there are after rows, a feature without finite values still has a std and slope of 0,
    // so two of its four entries count as finite. With 10 features the limit is 28 of 40 entries:
    // five measured features give 30 and pass, three give 26 and fail.
    if (static_cast<double>(finite_entries) < 0.7 * static_cast<double>(window.vector.size())) {
        window.flags.push_back("insufficient_feature_coverage");
        valid = false;
    }
    window.valid = valid;
    normalize_flags(window.flags);
    return window;
}

}  // namespace tavrin
