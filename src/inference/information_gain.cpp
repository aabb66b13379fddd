#include "inference/information_gain.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {
constexpr double kLow = 1e-12;
constexpr double kHigh = 0.999999999999;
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

Eigen::VectorXd information_gain_batch(const Eigen::VectorXd& posterior, const MatrixXfR& relations,
                                       const Eigen::VectorXd& sensitivity, const Eigen::VectorXd& specificity,
                                       const std::optional<std::vector<bool>>& graded) {
    const Eigen::Index rows = relations.rows();
    if (rows == 0) return Eigen::VectorXd(0);
    if (relations.cols() != posterior.size()) throw InvalidArgument("Relation and posterior lengths differ");
    if (sensitivity.size() != rows || specificity.size() != rows || (graded && static_cast<Eigen::Index>(graded->size()) != rows)) {
        throw InvalidArgument("One sensitivity, specificity and graded flag per relation row is required");
    }

    std::vector<Eigen::Index> graded_rows;
    std::vector<bool> is_graded(static_cast<std::size_t>(rows), false);
    for (Eigen::Index k = 0; k < rows; ++k) {
        const bool flagged = graded ? (*graded)[static_cast<std::size_t>(k)]
                                    : ((relations.row(k).array() != 0.0f) && (relations.row(k).array() != 1.0f)).any();
        is_graded[static_cast<std::size_t>(k)] = flagged;
        if (flagged) graded_rows.push_back(k);
    }

    // Binary rows: conditional yes-probabilities take only two values, so one product gives the mass.
    const Eigen::VectorXf posterior_f = posterior.cast<float>();
    const Eigen::VectorXd mass = (relations * posterior_f).cast<double>();
    const Eigen::ArrayXd floor = 1.0 - specificity.array();
    const Eigen::ArrayXd slope = sensitivity.array() + specificity.array() - 1.0;
    const Eigen::ArrayXd marginal = floor + slope * mass.array();
    const Eigen::ArrayXd h_floor = binary_entropy(floor);
    const Eigen::ArrayXd conditional = h_floor + (binary_entropy(sensitivity.array()) - h_floor) * mass.array();
    Eigen::VectorXd gains = (binary_entropy(marginal) - conditional).max(0.0).matrix();

    // Graded rows: the general form, one expression over all of them.
    if (!graded_rows.empty()) {
        const auto g = static_cast<Eigen::Index>(graded_rows.size());
        Eigen::MatrixXd yes(g, relations.cols());
        for (Eigen::Index j = 0; j < g; ++j) {
            const Eigen::Index k = graded_rows[static_cast<std::size_t>(j)];
            yes.row(j) = (floor(k) + slope(k) * relations.row(k).cast<double>().array()).matrix();
        }
        const Eigen::VectorXd graded_marginal = yes * posterior;
        const Eigen::VectorXd graded_conditional =
            binary_entropy(Eigen::Map<const Eigen::ArrayXd>(yes.data(), yes.size())).matrix().reshaped(g, relations.cols()) * posterior;
        for (Eigen::Index j = 0; j < g; ++j) {
            const Eigen::Index k = graded_rows[static_cast<std::size_t>(j)];
            gains(k) = std::max(0.0, binary_entropy(graded_marginal(j)) - graded_conditional(j));
        }
    }
    return gains;
}

Eigen::VectorXd information_gain_batch(const Eigen::VectorXd& posterior, const MatrixXfR& relations, double sensitivity,
                                       double specificity, const std::optional<std::vector<bool>>& graded) {
    return information_gain_batch(posterior, relations, Eigen::VectorXd::Constant(relations.rows(), sensitivity),
                                  Eigen::VectorXd::Constant(relations.rows(), specificity), graded);
}

}  // namespace tavrin
