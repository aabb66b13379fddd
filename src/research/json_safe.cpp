/*
 * Converts matrices, paths and existing JSON to storable JSON; JSON has no spelling for NaN or
 * infinity, so these become null and keep their place.
 */
#include "research/json_safe.hpp"

#include <cmath>

namespace tavrin {

namespace {
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
}  // namespace

Json json_safe(const Json& value) { return with_null_for_non_finite(value); }

Json json_safe(const std::filesystem::path& path) { return path.string(); }

Json json_safe_matrix(const Eigen::MatrixXd& values) {
    Json out = Json::array();
    // Also taken by a 1x1 matrix, which gives [x] rather than [[x]].
    if (values.rows() == 1 || values.cols() == 1) {
        for (Eigen::Index i = 0; i < values.size(); ++i) out.push_back(number(values(i)));
        return out;
    }
    for (Eigen::Index r = 0; r < values.rows(); ++r) {
        Json row = Json::array();
        for (Eigen::Index c = 0; c < values.cols(); ++c) row.push_back(number(values(r, c)));
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace tavrin
