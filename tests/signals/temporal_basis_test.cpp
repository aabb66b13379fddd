/*
 * Checks temporal_basis(), which evaluates three response shapes at the observed times from onset
 * onwards and makes them centred and orthonormal. The result has one row per shape and one column
 * per time at or after onset, plus a mask over all input times. Without enough such times there is
 * a mask but no basis, so callers must test the optional first.
 */
#include "signals/temporal_basis.hpp"
#include "signals_fixtures.hpp"

#include <Eigen/QR>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace tavrin {
namespace {

using ::testing::ElementsAre;

TEST(TemporalBasis, NeedsThreeTimesAtOrAfterTheOnset) {
    const TemporalBasis two = temporal_basis(std::vector<double>{-0.2, -0.1, 0.0, 0.5});
    EXPECT_FALSE(two.basis.has_value());
    // The mask is filled even without a basis, and a time of exactly 0 counts as after the onset.
    EXPECT_THAT(two.after, ElementsAre(false, false, true, true));

    const TemporalBasis three = temporal_basis(std::vector<double>{-0.1, 0.0, 0.5, 1.0});
    ASSERT_TRUE(three.basis.has_value());
    EXPECT_EQ(three.basis->rows(), 3);
    EXPECT_EQ(three.basis->cols(), 3);
}

TEST(TemporalBasis, CentredOrthonormalShapesAtTheObservedTimes) {
    const std::vector<double> times = testing::jittered_times(15, 46, 3);
    const TemporalBasis result = temporal_basis(times);
    ASSERT_TRUE(result.basis.has_value());
    const Eigen::MatrixXd& basis = *result.basis;
    ASSERT_EQ(basis.cols(), 46);
    EXPECT_TRUE((basis * basis.transpose()).isIdentity(1e-12));
    // Rows that sum to zero make a constant offset in a response project to nothing.
    EXPECT_LT(basis.rowwise().sum().cwiseAbs().maxCoeff(), 1e-12);

    // Independent check: the orthonormal factor of the centred shapes spans them in the same order.
    Eigen::MatrixXd shapes(46, 3);
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 46; ++k) {
            // Skips the 15 times before onset, which have no column in the basis.
            const double z = (times[15 + static_cast<std::size_t>(k)] - TEMPORAL_BASIS[i].peak_s) / TEMPORAL_BASIS[i].width_s;
            shapes(k, i) = std::exp(-0.5 * z * z);
        }
        shapes.col(i).array() -= shapes.col(i).mean();
    }
    const Eigen::MatrixXd q = Eigen::HouseholderQR<Eigen::MatrixXd>(shapes).householderQ() * Eigen::MatrixXd::Identity(46, 3);
    for (int i = 0; i < 3; ++i) {
        // A QR factor is fixed only up to the sign of its columns, so absolute values are
        // compared.
        EXPECT_TRUE(basis.row(i).transpose().cwiseAbs().isApprox(q.col(i).cwiseAbs(), 1e-9)) << i;
    }
}

TEST(TemporalBasis, ShortResponsesKeepThreeRowsAndAVanishedShapeIsZero) {
    // Times that stop long before the late shape's peak still give three unit rows.
    std::vector<double> early;
    for (int k = 0; k < 20; ++k) early.push_back(0.03 * k);
    const TemporalBasis short_result = temporal_basis(early);
    ASSERT_TRUE(short_result.basis.has_value());
    EXPECT_TRUE(short_result.basis->rowwise().norm().isApproxToConstant(1.0, 1e-9));

    // Three centred values span only two directions: the third shape vanishes.
    const TemporalBasis three = temporal_basis(std::vector<double>{0.0, 0.05, 0.1});
    ASSERT_TRUE(three.basis.has_value());
    EXPECT_NEAR(three.basis->row(0).norm(), 1.0, 1e-12);
    EXPECT_NEAR(three.basis->row(1).norm(), 1.0, 1e-9);
    // A tolerance of 0 demands exact zeros: the rounding residue of the third shape must not be
    // normalised into a unit row of noise.
    EXPECT_TRUE(three.basis->row(2).isZero(0.0));
}

}  // namespace
}  // namespace tavrin
