/*
 * Finds the leading principal directions of the centred rows from a small random projection and
 * returns the rows' coordinates along them. The projection is sharpened by repeated multiplication
 * with the data before a small SVD.
 */
#include "semantics/principal_scores.hpp"

#include "core/random.hpp"

#include <Eigen/QR>
#include <Eigen/SVD>

#include <algorithm>

namespace tavrin {

namespace {

constexpr int OVERSAMPLING = 10;
constexpr int POWER_ITERATIONS = 4;

// Multiplying by a rectangular identity keeps only the first m.cols() columns of Q. It needs at
// least as many rows as columns, which the cap on width ensures.
Eigen::MatrixXd orthonormal_basis(const Eigen::MatrixXd& m) {
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(m);
    return qr.householderQ() * Eigen::MatrixXd::Identity(m.rows(), m.cols());
}

}  // namespace

MatrixXfR principal_scores(const MatrixXfR& data, int components, std::uint64_t seed) {
    const Eigen::Index n = data.rows(), d = data.cols();
    MatrixXfR scores = MatrixXfR::Zero(n, components);
    const int k = static_cast<int>(std::min<Eigen::Index>({components, n, d}));
    // Zero for empty data too, so the column means below are never taken over no rows.
    if (k == 0) return scores;
    const Eigen::MatrixXd centred = (data.rowwise() - data.colwise().mean()).cast<double>();

    // Range finder with power iterations, then an exact SVD of the small projected matrix.
    const int width = static_cast<int>(std::min<Eigen::Index>(k + OVERSAMPLING, std::min(n, d)));
    Random random(seed);
    Eigen::MatrixXd probe(d, width);
    for (Eigen::Index c = 0; c < width; ++c) {
        for (Eigen::Index r = 0; r < d; ++r) probe(r, c) = random.normal();
    }
    Eigen::MatrixXd basis = orthonormal_basis(centred * probe);
    for (int i = 0; i < POWER_ITERATIONS; ++i) {
        // Orthonormalising after each multiplication stops the columns from all collapsing onto
        // the strongest direction.
        basis = orthonormal_basis(centred * orthonormal_basis(centred.transpose() * basis));
    }
    const Eigen::MatrixXd projected = basis.transpose() * centred;
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(projected, Eigen::ComputeThinV);
    scores.leftCols(k) = (centred * svd.matrixV().leftCols(k)).cast<float>();
    return scores;
}

}  // namespace tavrin
