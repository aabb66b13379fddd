#include "semantics/packed_row_product.hpp"

#include "pack_fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tavrin {
namespace {

using testing::random_matrix;

bool same_bits(const MatrixXfR& a, const MatrixXfR& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(float)) == 0;
}

// The packed product must give Eigen's own results bit for bit, or selections made from them
// would drift from sessions recorded before. Row counts that leave every kind of remainder of the
// kernel's row panels, selections of every width class (one row, under and over a column panel,
// a width shared out between cores with a ragged end, the anchor count), depths that are and are not split into blocks, and tiny shapes Eigen
// computes another way.
TEST(PackedRowProduct, MatchesEigensProductBitForBit) {
    struct Shape {
        Eigen::Index rows, depth;
    };
    const std::vector<Shape> shapes{{2011, 912}, {1000, 300}, {257, 40}, {5, 3}, {1, 16}};
    const std::vector<Eigen::Index> selections{1, 2, 3, 4, 5, 12, 33, 130, 192};
    for (const auto& [rows, depth] : shapes) {
        const MatrixXfR matrix = random_matrix(static_cast<int>(rows), static_cast<int>(depth), 7);
        const PackedRowProduct packed(matrix);
        for (const Eigen::Index count : selections) {
            const MatrixXfR selected = random_matrix(static_cast<int>(count), static_cast<int>(depth), 11);
            const MatrixXfR expected = selected * matrix.transpose();
            EXPECT_TRUE(same_bits(packed.times_transposed(selected), expected)) << rows << " x " << depth << ", " << count << " rows";
        }
    }
}

TEST(PackedRowProduct, PacksTheWholeMatrixOnceAndAnswersEmptySelections) {
    const MatrixXfR matrix = random_matrix(300, 64, 3);
    const PackedRowProduct packed(matrix);
    EXPECT_EQ(packed.packed_bytes(), static_cast<std::size_t>(matrix.size()) * sizeof(float));
    const MatrixXfR none = packed.times_transposed(MatrixXfR(0, 64));
    EXPECT_EQ(none.rows(), 0);
    EXPECT_EQ(none.cols(), 300);
}

}  // namespace
}  // namespace tavrin
