/*
 * Brings a series with any number of rows to a fixed number of steps. The input is checked first,
 * then one grid is laid over the full span of positions and shared by the columns. Each column
 * drops its own non-finite rows and is interpolated straight into its interleaved slots of the
 * output.
 */
#include "models/resample_series.hpp"

#include "core/error.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace tavrin {
namespace {

// Evenly spaced points from `first` to `last`, both included exactly.
Eigen::VectorXd evenly_spaced(double first, double last, Eigen::Index count) {
    Eigen::VectorXd points(count);
    // A single point would divide by count - 1 = 0 below, so it sits at the start.
    if (count == 1) {
        points[0] = first;
        return points;
    }
    const double step = (last - first) / static_cast<double>(count - 1);
    for (Eigen::Index i = 0; i < count; ++i) points[i] = first + static_cast<double>(i) * step;
    // Repeated rounding in first + i * step could miss the end slightly, so the last point is set
    // exactly.
    points[count - 1] = last;
    return points;
}

// Piecewise-linear interpolation through (x, y) at sorted `grid`, holding the end values outside.
void interpolate_into(const std::vector<double>& x, const std::vector<double>& y, const Eigen::VectorXd& grid,
                      Eigen::VectorXd& out, Eigen::Index offset, Eigen::Index stride) {
    // The segment index only moves forward, which works because the grid is sorted, and makes this
    // one pass over both sequences.
    std::size_t segment = 0;
    for (Eigen::Index g = 0; g < grid.size(); ++g) {
        const double point = grid[g];
        double value = 0.0;
        // Points at or beyond either end are handled before the search, so the while loop below
        // always meets a larger or equal x and cannot run past the last segment.
        if (point <= x.front()) {
            value = y.front();
        } else if (point >= x.back()) {
            value = y.back();
        } else {
            while (x[segment + 1] < point) ++segment;
            const double fraction = (point - x[segment]) / (x[segment + 1] - x[segment]);
            value = y[segment] + fraction * (y[segment + 1] - y[segment]);
        }
        out[offset + g * stride] = value;
    }
}

}  // namespace

Eigen::VectorXd resample_series(const Eigen::MatrixXd& series, int steps, std::optional<std::span<const double>> times) {
    const Eigen::Index rows = series.rows();
    const Eigen::Index features = series.cols();
    const Eigen::Index finite = series.array().isFinite().count();
    // 70 % of the entries, compared in integers so the boundary is exact.
    if (rows < 2 || features < 1 || finite * 10 < 7 * series.size()) {
        throw InvalidArgument("Temporal response requires a finite time-by-feature matrix of at least two samples.");
    }
    if (steps < 1) throw InvalidArgument("The resampled step count must be positive.");

    Eigen::VectorXd positions;
    if (times) {
        if (static_cast<Eigen::Index>(times->size()) != rows) throw InvalidArgument("Temporal timestamps must increase strictly");
        // Copies the timestamps only after the length check, because the map reads `rows` values
        // from the span.
        positions = Eigen::Map<const Eigen::VectorXd>(times->data(), rows);
        // The finiteness test is needed as well: a comparison with NaN is false, so the difference
        // test alone would let NaN through.
        if (!positions.allFinite() || ((positions.tail(rows - 1) - positions.head(rows - 1)).array() <= 0.0).any()) {
            throw InvalidArgument("Temporal timestamps must increase strictly");
        }
    } else {
        positions = evenly_spaced(0.0, 1.0, rows);
    }
    // The grid spans all rows, including those a column drops, so a column missing its first rows
    // repeats its earliest finite value there.
    const Eigen::VectorXd grid = evenly_spaced(positions[0], positions[rows - 1], steps);

    Eigen::VectorXd out(static_cast<Eigen::Index>(steps) * features);
    std::vector<double> kept_x, kept_y;
    for (Eigen::Index f = 0; f < features; ++f) {
        kept_x.clear();
        kept_y.clear();
        for (Eigen::Index r = 0; r < rows; ++r) {
            if (!std::isfinite(series(r, f))) continue;
            kept_x.push_back(positions[r]);
            kept_y.push_back(series(r, f));
        }
        // One finite value has no segment to interpolate. A column 1, NaN, 3 still has two, and at
        // 5 steps gives 1, 1.5, 2, 2.5, 3.
        if (kept_x.size() < 2) {
            for (int t = 0; t < steps; ++t) out[t * features + f] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        interpolate_into(kept_x, kept_y, grid, out, f, features);
    }
    return out;
}

Eigen::VectorXd resample_series(const MatrixXfR& series, int steps, std::optional<std::span<const double>> times) {
    return resample_series(Eigen::MatrixXd(series.cast<double>()), steps, times);
}

}  // namespace tavrin
