/*
 * Turns a response window into three coefficients per channel group and a quality from 0 to 1.
 * encode_response_window() checks the shape, builds the basis from the sample times, keeps the
 * rows from onset on, rescales them if a resting scale exists and projects both sets of groups.
 * NaN marks missing data throughout: an unusable channel is left out of its group's mean, and a
 * group with no usable channel lowers the quality.
 */
#include "signals/trial_encoding.hpp"

#include "contracts/feature_layout.hpp"
#include "contracts/flags.hpp"
#include "signals/channel_groups.hpp"
#include "signals/temporal_basis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin {
namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// Keeps the full length of both vectors, so values still line up with SIGNAL_NAMES and
// NUISANCE_NAMES when nothing could be encoded.
TrialEncoding missing_encoding(std::vector<std::string> flags) {
    return {std::vector<double>(SIGNAL_NAMES.size(), kMissing), std::vector<double>(NUISANCE_NAMES.size(), kMissing),
            0.0, std::move(flags)};
}

std::vector<double> project_groups(const Eigen::MatrixXd& response, const std::vector<std::vector<int>>& groups,
                                   const Eigen::MatrixXd& basis) {
    std::vector<double> out;
    out.reserve(groups.size() * 3);
    for (const std::vector<int>& columns : groups) {
        const Eigen::Vector3d coefficients = project_group(response, columns, basis);
        out.insert(out.end(), coefficients.data(), coefficients.data() + 3);
    }
    return out;
}

// Divides every feature by its resting spread; a feature without a usable scale drops out.
void apply_idle_scale(Eigen::MatrixXd& response, const std::vector<double>& scale) {
    for (Eigen::Index feature = 0; feature < response.cols(); ++feature) {
        const auto index = static_cast<std::size_t>(feature);
        const double spread = index < scale.size() ? scale[index] : kMissing;
        // Setting the column to NaN makes project_group() skip the channel, so unscaled values
        // never mix with scaled ones in a group's mean.
        if (std::isfinite(spread) && std::abs(spread) > 1e-12) {
            response.col(feature) /= spread;
        } else {
            response.col(feature).setConstant(kMissing);
        }
    }
}

}  // namespace

// Averages the projections of a group's usable channels. A group without columns gives zeros,
// which count as finite in the coverage, while one whose channels all lack data gives NaN.
Eigen::Vector3d project_group(const Eigen::MatrixXd& response, std::span<const int> columns,
                              const Eigen::MatrixXd& basis) {
    if (columns.empty()) {
        return Eigen::Vector3d::Zero();
    }
    const Eigen::Index rows = response.rows();
    // A channel needs 60 % of the rows, rounded down, and at least 3: 20 rows need 12, 4 rows need
    // 3.
    const Eigen::Index needed = std::max<Eigen::Index>(3, (6 * rows) / 10);
    Eigen::Vector3d total = Eigen::Vector3d::Zero();
    int usable = 0;
    for (const int column : columns) {
        const auto finite = response.col(column).array().isFinite();
        if (finite.count() < needed) {
            continue;
        }
        // A zero in place of a gap adds nothing to the dot products, whereas a single NaN would
        // spoil all three coefficients.
        total += basis * finite.select(response.col(column).array(), 0.0).matrix();
        ++usable;
    }
    if (usable == 0) {
        return Eigen::Vector3d::Constant(kMissing);
    }
    return total / usable;
}

TrialEncoding encode_response_window(const ResponseWindow& window, const IdleBaseline* baseline) {
    std::vector<std::string> flags = window.flags;
    const auto feature_count = static_cast<Eigen::Index>(FEATURE_NAMES.size());
    // Must precede the row selection below, which indexes `series` by positions taken from
    // `times`.
    if (window.series.rows() != static_cast<Eigen::Index>(window.times.size()) || window.series.cols() != feature_count) {
        return missing_encoding(std::move(flags));
    }
    const TemporalBasis basis = temporal_basis(window.times);
    if (!basis.basis) {
        flags.push_back("no_response_samples");
        normalize_flags(flags);
        return missing_encoding(std::move(flags));
    }

    // Collected in the order of `times`, as temporal_basis() does for its columns, so row k of the
    // response matches column k of the basis.
    std::vector<Eigen::Index> after_rows;
    for (std::size_t k = 0; k < basis.after.size(); ++k) {
        if (basis.after[k]) {
            after_rows.push_back(static_cast<Eigen::Index>(k));
        }
    }
    Eigen::MatrixXd response = window.series(after_rows, Eigen::all).cast<double>();
    if (baseline != nullptr && baseline->scale) {
        apply_idle_scale(response, *baseline->scale);
    }

    TrialEncoding encoding;
    encoding.signal = project_groups(response, signal_group_columns(), *basis.basis);
    encoding.nuisance = project_groups(response, nuisance_group_columns(), *basis.basis);

    const double quality = std::isfinite(window.quality) ? std::clamp(window.quality, 0.0, 1.0) : 0.0;
    const auto finite = std::count_if(encoding.signal.begin(), encoding.signal.end(),
                                      [](double value) { return std::isfinite(value); });
    // Only signal groups count here. One missing group of eight leaves 21 of 24 values, so a
    // quality of 0.8 becomes 0.7.
    const double coverage = static_cast<double>(finite) / static_cast<double>(encoding.signal.size());
    encoding.quality = quality * coverage;
    // Five complete groups of eight give 0.625 and pass; four give 0.5, which sets the quality to
    // 0 but keeps the coefficients.
    if (coverage < 0.6) {
        flags.push_back("insufficient_response_coverage");
        encoding.quality = 0.0;
    }
    normalize_flags(flags);
    encoding.flags = std::move(flags);
    return encoding;
}

}  // namespace tavrin
