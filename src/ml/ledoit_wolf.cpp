#include "ml/ledoit_wolf.hpp"

#include <algorithm>

namespace tavrin::ml {

ShrunkCovariance ledoit_wolf(const Eigen::MatrixXd& x) {
    const double n = static_cast<double>(x.rows());
    const double p = static_cast<double>(x.cols());
    const Eigen::MatrixXd centred = x.rowwise() - x.colwise().mean();
    Eigen::MatrixXd empirical(x.cols(), x.cols());
    empirical.setZero();
    empirical.selfadjointView<Eigen::Lower>().rankUpdate(centred.transpose());
    empirical = empirical.selfadjointView<Eigen::Lower>();
    empirical /= n;
    if (x.cols() == 1) return {empirical, 0.0};

    const Eigen::MatrixXd squared = centred.array().square();
    const Eigen::VectorXd variances = squared.colwise().sum().transpose() / n;
    const double mu = variances.sum() / p;
    // beta: variance of the sample covariance entries; delta: distance of the covariance from mu·I.
    Eigen::MatrixXd squared_gram(x.cols(), x.cols());
    squared_gram.setZero();
    squared_gram.selfadjointView<Eigen::Lower>().rankUpdate(squared.transpose());
    const double beta_sum = squared_gram.selfadjointView<Eigen::Lower>().toDenseMatrix().sum();
    const double delta_sum = empirical.array().square().sum();  // = sum((XᵀX)²) / n²
    double beta = (beta_sum / n - delta_sum) / (p * n);
    double delta = (delta_sum - 2.0 * mu * variances.sum() + p * mu * mu) / p;
    beta = std::min(beta, delta);
    // Rounding can leave beta a hair below zero; that means no evidence for shrinking.
    const double shrinkage = (beta <= 0.0 || delta <= 0.0) ? 0.0 : beta / delta;

    ShrunkCovariance result{(1.0 - shrinkage) * empirical, shrinkage};
    result.covariance.diagonal().array() += shrinkage * mu;
    return result;
}

}  // namespace tavrin::ml
