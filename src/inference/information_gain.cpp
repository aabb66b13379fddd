#include "inference/information_gain.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace tavrin {

namespace {
constexpr double kLow = 1e-12;
constexpr double kHigh = 0.999999999999;

// Whether any value is neither exactly 0 nor exactly 1: x - x^2 vanishes exactly at 0 and 1, and
// its vectorised maximum is far cheaper than an element-by-element comparison.
bool has_graded_values(const Eigen::Ref<const Eigen::RowVectorXf>& values) {
    return values.size() > 0 && (values.array() - values.array().square()).abs().maxCoeff() > 0.0f;
}
}  // namespace

double binary_entropy(double p) {
    p = std::clamp(p, kLow, kHigh);
    return -p * std::log(p) - (1.0 - p) * std::log1p(-p);
}

Eigen::ArrayXd binary_entropy(const Eigen::ArrayXd& p) {
    const Eigen::ArrayXd q = p.max(kLow).min(kHigh);
    return -q * q.log() - (1.0 - q) * (-q).log1p();
}

double information_gain(const Eigen::VectorXd& posterior, const Eigen::Ref<const Eigen::VectorXf>& relation,
                        double sensitivity, double specificity) {
    if (relation.size() != posterior.size()) throw InvalidArgument("Relation and posterior lengths differ");
    const Eigen::ArrayXd yes = (1.0 - specificity) + (sensitivity + specificity - 1.0) * relation.cast<double>().array();
    const double marginal = (posterior.array() * yes).sum();
    const double conditional = (posterior.array() * binary_entropy(yes)).sum();
    return std::max(0.0, binary_entropy(marginal) - conditional);
}

Eigen::VectorXd information_gain_rows(const Eigen::VectorXd& posterior, std::span<const float* const> rows,
                                      const Eigen::VectorXd& sensitivity, const Eigen::VectorXd& specificity,
                                      const std::optional<std::vector<bool>>& graded) {
    const auto count = static_cast<Eigen::Index>(rows.size());
    const Eigen::Index n = posterior.size();
    if (count == 0) return Eigen::VectorXd(0);
    if (sensitivity.size() != count || specificity.size() != count || (graded && static_cast<Eigen::Index>(graded->size()) != count)) {
        throw InvalidArgument("One sensitivity, specificity and graded flag per relation row is required");
    }
    using RowMap = Eigen::Map<const Eigen::RowVectorXf>;
    const Eigen::RowVectorXf posterior_f = posterior.cast<float>().transpose();
    const Eigen::ArrayXd floor = 1.0 - specificity.array();
    const Eigen::ArrayXd slope = sensitivity.array() + specificity.array() - 1.0;
    const Eigen::ArrayXd h_floor = binary_entropy(floor);
    const Eigen::ArrayXd h_sensitivity = binary_entropy(sensitivity.array());

    Eigen::VectorXd gains(count);
    for (Eigen::Index k = 0; k < count; ++k) {
        const RowMap row(rows[static_cast<std::size_t>(k)], n);
        const bool is_graded = graded ? (*graded)[static_cast<std::size_t>(k)] : has_graded_values(row);
        if (!is_graded) {
            // 0/1 rows: the conditional yes-probability takes two values, so one dot product suffices.
            const double mass = row.dot(posterior_f);
            const double marginal = floor(k) + slope(k) * mass;
            const double conditional = h_floor(k) + (h_sensitivity(k) - h_floor(k)) * mass;
            gains(k) = std::max(0.0, binary_entropy(marginal) - conditional);
        } else {
            const Eigen::ArrayXd yes = floor(k) + slope(k) * row.transpose().cast<double>().array();
            const double marginal = (yes * posterior.array()).sum();
            const double conditional = (binary_entropy(yes) * posterior.array()).sum();
            gains(k) = std::max(0.0, binary_entropy(marginal) - conditional);
        }
    }
    return gains;
}

Eigen::VectorXd information_gain_batch(const Eigen::VectorXd& posterior, const MatrixXfR& relations,
                                       const Eigen::VectorXd& sensitivity, const Eigen::VectorXd& specificity,
                                       const std::optional<std::vector<bool>>& graded) {
    if (relations.rows() == 0) return Eigen::VectorXd(0);
    if (relations.cols() != posterior.size()) throw InvalidArgument("Relation and posterior lengths differ");
    std::vector<const float*> rows;
    for (Eigen::Index k = 0; k < relations.rows(); ++k) rows.push_back(relations.row(k).data());
    return information_gain_rows(posterior, rows, sensitivity, specificity, graded);
}

Eigen::VectorXd information_gain_batch(const Eigen::VectorXd& posterior, const MatrixXfR& relations, double sensitivity,
                                       double specificity, const std::optional<std::vector<bool>>& graded) {
    return information_gain_batch(posterior, relations, Eigen::VectorXd::Constant(relations.rows(), sensitivity),
                                  Eigen::VectorXd::Constant(relations.rows(), specificity), graded);
}

}  // namespace tavrin
