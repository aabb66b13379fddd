#pragma once

#include "contracts/matrix.hpp"

#include <Eigen/Core>

#include <vector>

namespace tavrin {

// Products `selected * matrix^T` of a few rows against every row of one fixed matrix. Eigen
// rearranges (packs) the whole fixed matrix for its product kernel on every call, which costs
// more than the arithmetic when `selected` has few rows; here it is packed once, and each call
// runs Eigen's own kernel on that packing with Eigen's own blocking, so every result is bit for
// bit the one `MatrixXfR(selected * matrix.transpose())` gives. Shapes whose blocking differs
// from the packed one, and the shapes Eigen computes by another method (one row, tiny sizes),
// are left to Eigen. Wide selections are spread over the cores. Immutable after construction;
// safe to share between threads.
class PackedRowProduct {
public:
    // Keeps a reference: `matrix` must outlive this object and stay unchanged.
    explicit PackedRowProduct(const MatrixXfR& matrix);

    MatrixXfR times_transposed(const MatrixXfR& selected) const;
    // Bytes held by the packed copy.
    std::size_t packed_bytes() const;

private:
    using Block = std::vector<float, Eigen::aligned_allocator<float>>;

    bool packed_blocking_serves(Eigen::Index selected_rows) const;
    const Block& block(Eigen::Index row_block, Eigen::Index depth_block) const;
    // Rows [first, last) of `product` from the same rows of `selected`.
    void multiply_columns(const MatrixXfR& selected, MatrixXfR& product, Eigen::Index first, Eigen::Index last,
                          Eigen::Index column_block) const;

    const MatrixXfR& matrix_;
    Eigen::Index row_block_ = 0;    // rows of the fixed matrix per packed block
    Eigen::Index depth_block_ = 0;  // columns per packed block
    Eigen::Index depth_blocks_ = 0;
    std::vector<Block> blocks_;  // row block major, then depth block
};

}  // namespace tavrin
