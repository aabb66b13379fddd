#include "semantics/packed_row_product.hpp"

#include <algorithm>
#include <thread>

namespace tavrin {

namespace {

// The pieces Eigen's dense product uses for `selected * matrix^T` into a row-major result: it
// computes the transposed result column by column, the fixed row-major matrix being the packed
// left-hand side.
namespace ei = Eigen::internal;
using Index = Eigen::Index;
using Traits = ei::gebp_traits<float, float>;
using LhsMapper = ei::const_blas_data_mapper<float, Index, Eigen::RowMajor>;
using RhsMapper = ei::const_blas_data_mapper<float, Index, Eigen::ColMajor>;
using ResultMapper = ei::blas_data_mapper<float, Index, Eigen::ColMajor, Eigen::Unaligned, 1>;
using Blocking = ei::gemm_blocking_space<Eigen::RowMajor, float, float, Eigen::Dynamic, Eigen::Dynamic, Eigen::Dynamic, 1, false>;
using PackLhs = ei::gemm_pack_lhs<float, Index, LhsMapper, Traits::mr, Traits::LhsProgress, Traits::LhsPacket4Packing, Eigen::RowMajor>;
using PackRhs = ei::gemm_pack_rhs<float, Index, RhsMapper, Traits::nr, Eigen::ColMajor>;
using Kernel = ei::gebp_kernel<float, float, Index, ResultMapper, Traits::mr, Traits::nr, false, false>;

// Eigen's own blocking for a product of `selected_rows` rows against the fixed matrix.
struct BlockSizes {
    Index rows, depth, columns;
};

BlockSizes blocking_for(Index selected_rows, Index fixed_rows, Index depth) {
    Blocking blocking(selected_rows, fixed_rows, depth, 1, true);
    return {std::min(fixed_rows, blocking.mc()), blocking.kc(), std::min(selected_rows, blocking.nc())};
}

// A result Eigen computes with its blocked kernel rather than a matrix-vector or coefficient loop.
bool eigen_uses_blocked_kernel(Index selected_rows, Index fixed_rows, Index depth) {
    return selected_rows >= 2 && fixed_rows >= 2 && depth >= 1 &&
           selected_rows + fixed_rows + depth >= EIGEN_GEMM_TO_COEFFBASED_THRESHOLD;
}

constexpr Index kRepresentativeRows = 2 * Traits::nr;
// Below this many selected rows per core a product reads the fixed matrix faster than threads help.
constexpr Index kColumnsPerWorker = 32;

}  // namespace

PackedRowProduct::PackedRowProduct(const MatrixXfR& matrix) : matrix_(matrix) {
    const Index rows = matrix_.rows();
    const Index depth = matrix_.cols();
    if (!eigen_uses_blocked_kernel(kRepresentativeRows, rows, depth)) return;
    const BlockSizes sizes = blocking_for(kRepresentativeRows, rows, depth);
    row_block_ = sizes.rows;
    depth_block_ = sizes.depth;
    depth_blocks_ = (depth + depth_block_ - 1) / depth_block_;
    const LhsMapper lhs(matrix_.data(), depth);
    PackLhs pack;
    for (Index i = 0; i < rows; i += row_block_) {
        const Index block_rows = std::min(i + row_block_, rows) - i;
        for (Index k = 0; k < depth; k += depth_block_) {
            const Index block_depth = std::min(k + depth_block_, depth) - k;
            Block& packed = blocks_.emplace_back(static_cast<std::size_t>(block_rows * block_depth));
            pack(packed.data(), lhs.getSubMapper(i, k), block_depth, block_rows);
        }
    }
}

std::size_t PackedRowProduct::packed_bytes() const {
    std::size_t bytes = 0;
    for (const auto& packed : blocks_) bytes += packed.size() * sizeof(float);
    return bytes;
}

const PackedRowProduct::Block& PackedRowProduct::block(Index row_block, Index depth_block) const {
    return blocks_[static_cast<std::size_t>(row_block * depth_blocks_ + depth_block)];
}

bool PackedRowProduct::packed_blocking_serves(Index selected_rows) const {
    if (blocks_.empty() || !eigen_uses_blocked_kernel(selected_rows, matrix_.rows(), matrix_.cols())) return false;
    const BlockSizes sizes = blocking_for(selected_rows, matrix_.rows(), matrix_.cols());
    return sizes.rows == row_block_ && sizes.depth == depth_block_;
}

MatrixXfR PackedRowProduct::times_transposed(const MatrixXfR& selected) const {
    const Index count = selected.rows();
    if (selected.cols() != matrix_.cols() || !packed_blocking_serves(count)) return selected * matrix_.transpose();

    MatrixXfR product = MatrixXfR::Zero(count, matrix_.rows());
    const Index column_block = blocking_for(count, matrix_.rows(), matrix_.cols()).columns;
    // Wide selections are shared out between cores in whole groups of the kernel's column width,
    // so that every column is summed exactly as in one pass.
    const auto cores = static_cast<Index>(std::max(1u, std::thread::hardware_concurrency()));
    const Index workers = std::clamp<Index>(count / kColumnsPerWorker, 1, cores);
    const Index share = (count / workers + Traits::nr - 1) / Traits::nr * Traits::nr;
    std::vector<std::jthread> helpers;
    for (Index first = share; first < count; first += share) {
        helpers.emplace_back([&, first] { multiply_columns(selected, product, first, std::min(first + share, count), column_block); });
    }
    multiply_columns(selected, product, 0, std::min(share, count), column_block);
    for (auto& helper : helpers) helper.join();
    return product;
}

void PackedRowProduct::multiply_columns(const MatrixXfR& selected, MatrixXfR& product, Index first, Index last,
                                        Index column_block) const {
    // The loops and block sizes of Eigen's sequential product, so that every entry is summed in
    // the same order; only the packing of the fixed side is taken from the stored copy.
    const Index rows = matrix_.rows();
    const Index depth = matrix_.cols();
    const RhsMapper rhs(selected.data(), depth);
    const ResultMapper result(product.data(), rows, 1);
    Block packed_selected(static_cast<std::size_t>(depth_block_ * std::min(column_block, last - first)));
    PackRhs pack;
    Kernel kernel;
    for (Index i = 0, row_block = 0; i < rows; i += row_block_, ++row_block) {
        const Index block_rows = std::min(i + row_block_, rows) - i;
        for (Index k = 0, depth_block = 0; k < depth; k += depth_block_, ++depth_block) {
            const Index block_depth = std::min(k + depth_block_, depth) - k;
            for (Index j = first; j < last; j += column_block) {
                const Index block_columns = std::min(j + column_block, last) - j;
                pack(packed_selected.data(), rhs.getSubMapper(k, j), block_depth, block_columns);
                kernel(result.getSubMapper(i, j), block(row_block, depth_block).data(), packed_selected.data(), block_rows, block_depth,
                       block_columns, 1.0f);
            }
        }
    }
}

}  // namespace tavrin
