#pragma once

#include "contracts/matrix.hpp"
#include "core/json.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tavrin {

// Entry-index pairs, one row per pair; a caller's table is checked to have two columns.
using PairTable = Eigen::Matrix<std::int64_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// An experimental per-participant metric: one positive weight per embedding dimension, fitted so
// that the weighted cosine of word pairs predicts that participant's measured similarities. It
// stays the identity unless it beats the plain cosine on a held-out session by 2%.
class PersonalSemanticTransform {
public:
    static constexpr double DEFAULT_REGULARIZATION = 0.05;
    static constexpr const char* VERSION = "diagonal-metric-1";

    PersonalSemanticTransform() = default;

    // Fits on all sessions but the last to appear and judges on that one; returns the report.
    // Input problems throw InvalidArgument before anything changes.
    const Json& fit(const MatrixXfR& vectors, const PairTable& pairs, std::span<const double> responses,
                    std::span<const std::string> sessions, double regularization = DEFAULT_REGULARIZATION);

    // Rows weighted per column and scaled to unit length; a copy when nothing was fitted or loaded.
    MatrixXfR transform(const MatrixXfR& vectors) const;

    void save(const std::filesystem::path& path) const;
    static PersonalSemanticTransform load(const std::filesystem::path& path);

    const std::optional<Eigen::VectorXf>& weights() const { return weights_; }
    const std::optional<Json>& report() const { return report_; }

private:
    std::optional<Eigen::VectorXf> weights_;
    std::optional<Json> report_;
};

}  // namespace tavrin
