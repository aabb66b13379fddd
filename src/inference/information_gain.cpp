#include "inference/information_gain.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <array>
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
// Posterior mass on the members of a 0/1 row, accumulated in double: single precision loses the
// small differences that decide the gain when nearly all or nearly none of the mass is on members.
// Eight running sums in a fixed order keep it as fast as the single-precision dot product (the
// compiler turns them into vector lanes) and make equal inputs give equal bits.
double member_mass(const float* row, const Eigen::VectorXd& posterior) {
    constexpr std::size_t LANES = 8;
    const double* p = posterior.data();
    const auto n = static_cast<std::size_t>(posterior.size());
    std::array<double, LANES> sums{};
    std::size_t i = 0;
    for (; i + LANES <= n; i += LANES) {
        for (std::size_t lane = 0; lane < LANES; ++lane) sums[lane] += static_cast<double>(row[i + lane]) * p[i + lane];
    }
    double mass = ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
    for (; i < n; ++i) mass += static_cast<double>(row[i]) * p[i];
    return mass;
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
    const Eigen::ArrayXd floor = 1.0 - specificity.array();
    const Eigen::ArrayXd slope = sensitivity.array() + specificity.array() - 1.0;
    // The whole mass, summed exactly as a row's member mass is, so that a row of ones has mass 1.
    const Eigen::ArrayXf ones = Eigen::ArrayXf::Ones(n);
    const double total = member_mass(ones.data(), posterior);

    Eigen::VectorXd gains(count);
    for (Eigen::Index k = 0; k < count; ++k) {
        const RowMap row(rows[static_cast<std::size_t>(k)], n);
        const bool is_graded = graded ? (*graded)[static_cast<std::size_t>(k)] : has_graded_values(row);
        if (!is_graded) {
            // 0/1 rows: the conditional yes-probability takes two values, so the member mass
            // suffices. Mixing the two ends by it gives exactly the ends at masses 0 and 1, and so
            // exactly no gain for a row that splits nothing.
            const double mass = std::clamp(member_mass(row.data(), posterior) / total, 0.0, 1.0);
            const double marginal = mass * sensitivity(k) + (1.0 - mass) * floor(k);
            // The same entropy function as the marginal's, so that the two ends cancel exactly.
            const double conditional = mass * binary_entropy(sensitivity(k)) + (1.0 - mass) * binary_entropy(floor(k));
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
