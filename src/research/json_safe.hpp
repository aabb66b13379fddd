#pragma once

#include "core/json.hpp"

#include <Eigen/Core>

#include <filesystem>

namespace tavrin {

// Plain JSON for storing and exporting results: every non-finite number becomes null, paths
// become their text, numeric arrays become (nested) lists.
Json json_safe(const Json& value);
Json json_safe(const std::filesystem::path& path);
// A column or row vector becomes one list; any other matrix a list of row lists.
Json json_safe_matrix(const Eigen::MatrixXd& values);
template <typename Derived>
Json json_safe(const Eigen::DenseBase<Derived>& values) {
    return json_safe_matrix(values.derived().template cast<double>());
}

}  // namespace tavrin
