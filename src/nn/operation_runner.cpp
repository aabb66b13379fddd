/*
 * Executes one checked operator at a time on the float buffers of the tensor list. run_operation
 * picks the output and first input, then calls a local loop or a shared kernel according to the
 * kind. Nothing is validated here: shapes, indices, buffer sizes and the derived fields must come
 * from a successful prepare_operation. Results go into the output tensor's existing storage, which
 * is never resized, so it must already have its final size. Scratch memory is passed on only for
 * Conv2D.
 */
#include "nn/convolution.hpp"
#include "nn/landmark_transform_ops.hpp"
#include "nn/operations.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavrin::nn {

namespace {

// Has no test for an omitted input, so it is only for inputs that checking has made mandatory.
const Tensor& in(const Operation& op, const std::vector<Tensor>& t, std::size_t k) {
    return t[static_cast<std::size_t>(op.inputs[k])];
}

// Yields null for an omitted input, whether the list is short or the index negative. The
// convolutions receive their bias this way.
const float* optional_values(const Operation& op, const std::vector<Tensor>& t, std::size_t k) {
    return k < op.inputs.size() && op.inputs[k] >= 0 ? t[static_cast<std::size_t>(op.inputs[k])].values.data()
                                                     : nullptr;
}

// Combines extents from the tensor shapes with the window fields of the operation. Both shapes
// must be [1, H, W, C], as the batch extent is skipped.
ConvGeometry geometry(const Operation& op, const Tensor& input, const Tensor& output) {
    ConvGeometry g;
    g.in_h = input.shape[1];
    g.in_w = input.shape[2];
    g.in_c = input.shape[3];
    g.out_h = output.shape[1];
    g.out_w = output.shape[2];
    g.out_c = output.shape[3];
    g.kernel_h = op.filter_h;
    g.kernel_w = op.filter_w;
    g.stride_h = op.stride_h;
    g.stride_w = op.stride_w;
    g.dilation_h = op.dilation_h;
    g.dilation_w = op.dilation_w;
    g.pad_top = op.pad_top;
    g.pad_left = op.pad_left;
    return g;
}

// Takes the maximum per channel over the part of the window that lies inside the input.
void max_pool(const Operation& op, const Tensor& input, Tensor& output) {
    const ConvGeometry g = geometry(op, input, output);
    const int c = g.in_c;
    for (int y = 0; y < g.out_h; ++y) {
        for (int x = 0; x < g.out_w; ++x) {
            // The first factor is widened to size_t so the offset is not computed in int. For y =
            // 2, x = 3, a width of 10 and 4 channels, the pixel starts at value 92.
            float* out = output.values.data() + (static_cast<std::size_t>(y) * g.out_w + x) * c;
            // Negative infinity is the neutral start for a maximum. Starting from 0 would give a
            // wrong result for windows holding only negative values.
            std::fill(out, out + c, -std::numeric_limits<float>::infinity());
            for (int ky = 0; ky < g.kernel_h; ++ky) {
                // Maps a window row to an input row. With stride 2, pad_top 1 and a window of 3,
                // output row 0 covers rows -1, 0 and 1. Row -1 is skipped, so padding never takes
                // part in the maximum.
                const int sy = y * g.stride_h - g.pad_top + ky;
                if (sy < 0 || sy >= g.in_h) {
                    continue;
                }
                for (int kx = 0; kx < g.kernel_w; ++kx) {
                    const int sx = x * g.stride_w - g.pad_left + kx;
                    if (sx < 0 || sx >= g.in_w) {
                        continue;
                    }
                    const float* src = input.values.data() + (static_cast<std::size_t>(sy) * g.in_w + sx) * c;
                    for (int k = 0; k < c; ++k) {
                        // The order of the arguments matters for NaN: std::max keeps its first
                        // argument when the comparison is false, so a NaN in the input is passed
                        // over.
                        out[k] = std::max(out[k], src[k]);
                    }
                }
            }
        }
    }
    apply_activation(output.values.data(), output.values.size(), op.activation);
}

// Handles ADD and MUL. Each input has either as many values as the output or exactly one, and the
// branches cover the combinations.
void elementwise(const Operation& op, const Tensor& a, const Tensor& b, Tensor& output) {
    const auto n = static_cast<Eigen::Index>(output.values.size());
    Eigen::Map<Eigen::ArrayXf> out(output.values.data(), n);
    const bool add = op.kind == OpKind::Add;
    const Eigen::Map<const Eigen::ArrayXf> va(a.values.data(), static_cast<Eigen::Index>(a.values.size()));
    const Eigen::Map<const Eigen::ArrayXf> vb(b.values.data(), static_cast<Eigen::Index>(b.values.size()));
    if (va.size() == n && vb.size() == n) {
        // A sum and a product are different Eigen expression types, which the conditional operator
        // cannot combine. Calling eval turns both into plain arrays, at the price of a temporary.
        out = add ? (va + vb).eval() : (va * vb).eval();
    } else if (vb.size() == n) {
        // Swapping the operands is fine because both operations are commutative.
        out = add ? (vb + va[0]).eval() : (vb * va[0]).eval();
    } else if (va.size() == n) {
        out = add ? (va + vb[0]).eval() : (va * vb[0]).eval();
    } else {
        // Both inputs are single values while the output has more than one, so one result fills
        // the whole buffer.
        out.setConstant(add ? va[0] + vb[0] : va[0] * vb[0]);
    }
    apply_activation(output.values.data(), output.values.size(), op.activation);
}

// Views the buffers as rows of alpha's length, so slope k applies to column k. An output of 1600
// values with 16 slopes becomes 100 rows; a single slope makes one column and applies everywhere.
void prelu(const Tensor& input, const Tensor& alpha, Tensor& output) {
    const auto channels = static_cast<Eigen::Index>(alpha.values.size());
    const Eigen::Index rows = static_cast<Eigen::Index>(output.values.size()) / channels;
    using Rows = Eigen::Array<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const Eigen::Map<const Rows> x(input.values.data(), rows, channels);
    const Eigen::Map<const Eigen::Array<float, 1, Eigen::Dynamic>> a(alpha.values.data(), channels);
    Eigen::Map<Rows> out(output.values.data(), rows, channels);
    // Splits each value into a positive and a negative part, one of which is zero. With slope
    // 0.25, 3 stays 3 and -2 becomes -0.5.
    out = x.max(0.0f) + x.min(0.0f).rowwise() * a;
}

// Copies `source` into the window of `target` given by `w` (start offsets, unit steps).
void place_window(const Window4& w, const std::array<int, 4>& target_extent, const float* source, float* target) {
    const auto& e = w.source_extent;
    for (int i0 = 0; i0 < e[0]; ++i0) {
        for (int i1 = 0; i1 < e[1]; ++i1) {
            for (int i2 = 0; i2 < e[2]; ++i2) {
                const float* from = source + ((static_cast<std::size_t>(i0) * e[1] + i1) * e[2] + i2) * e[3];
                // Shifts each index by the window start before flattening it with the target's
                // extents. When a 2 x 2 single-channel image goes into a 4 x 4 one with a border
                // of 1, its first value lands at 1 * 4 + 1 = 5.
                float* to = target +
                            ((static_cast<std::size_t>(i0 + w.start[0]) * target_extent[1] + i1 + w.start[1]) *
                                 target_extent[2] +
                             i2 + w.start[2]) *
                                target_extent[3] +
                            w.start[3];
                // The last axis is contiguous in both buffers, so a whole run is copied at once.
                std::memcpy(to, from, sizeof(float) * e[3]);
            }
        }
    }
}

void pad(const Operation& op, const Tensor& input, Tensor& output) {
    std::array<int, 4> extent{1, 1, 1, 1};
    // Aligns the output shape to the back, just as the window was built, so that start and extent
    // refer to the same axis.
    std::copy(output.shape.begin(), output.shape.end(), extent.begin() + (4 - output.shape.size()));
    // The border stays as allocated (zeros): the model reader lets only this operator write here.
    place_window(op.window, extent, input.values.data(), output.values.data());
}

// Treats the output as outer blocks of row values each; every input supplies a chunk of each
// block. For a [1, 4, 4, 5] output on axis 3 there are 16 blocks of 5, and parts of 2 and 3
// channels start at offsets 0 and 2.
void concatenate(const Operation& op, const std::vector<Tensor>& tensors, Tensor& output) {
    std::size_t outer = 1;
    std::size_t inner = 1;
    for (int d = 0; d < op.axis; ++d) {
        outer *= static_cast<std::size_t>(output.shape[d]);
    }
    for (std::size_t d = static_cast<std::size_t>(op.axis) + 1; d < output.shape.size(); ++d) {
        inner *= static_cast<std::size_t>(output.shape[d]);
    }
    const std::size_t row = static_cast<std::size_t>(output.shape[op.axis]) * inner;
    std::size_t offset = 0;
    for (std::size_t k = 0; k < op.inputs.size(); ++k) {
        const Tensor& part = in(op, tensors, k);
        // inner can be taken from the output because the inputs were checked to match it outside
        // the axis.
        const std::size_t chunk = static_cast<std::size_t>(part.shape[op.axis]) * inner;
        for (std::size_t o = 0; o < outer; ++o) {
            std::copy_n(part.values.data() + o * chunk, chunk, output.values.data() + o * row + offset);
        }
        offset += chunk;
    }
    apply_activation(output.values.data(), output.values.size(), op.activation);
}

// Visits the window in row-major order and fills the output from front to back, so the output's
// own shape plays no role. Steps may be negative: start 9, step -4 and count 3 on the last axis
// read 9, 5 and 1.
void strided_slice(const Operation& op, const Tensor& input, Tensor& output) {
    const Window4& w = op.window;
    const auto& e = w.source_extent;
    std::size_t k = 0;
    for (int i0 = 0; i0 < w.count[0]; ++i0) {
        for (int i1 = 0; i1 < w.count[1]; ++i1) {
            for (int i2 = 0; i2 < w.count[2]; ++i2) {
                for (int i3 = 0; i3 < w.count[3]; ++i3) {
                    const std::size_t from =
                        ((static_cast<std::size_t>(w.start[0] + i0 * w.step[0]) * e[1] + (w.start[1] + i1 * w.step[1])) *
                             e[2] +
                         (w.start[2] + i2 * w.step[2])) *
                            e[3] +
                        (w.start[3] + i3 * w.step[3]);
                    output.values[k++] = input.values[from];
                }
            }
        }
    }
}

// Rebuilds the settings from the stored options on each run. The subset comes from the list
// already checked and converted, while the rotation indices are converted from double here, which
// drops any fraction.
LandmarkCropSettings crop_settings(const Operation& op) {
    const FlexMap& o = op.custom_options;
    LandmarkCropSettings s;
    s.subset = op.subset;
    s.left_rotation_index = static_cast<int>(o.number("left_rotation_idx"));
    s.right_rotation_index = static_cast<int>(o.number("right_rotation_idx"));
    s.target_rotation_radians = static_cast<float>(o.number("target_rotation_radians"));
    s.output_width = static_cast<float>(o.number("output_width"));
    s.output_height = static_cast<float>(o.number("output_height"));
    s.scale_x = static_cast<float>(o.number("scale_x"));
    s.scale_y = static_cast<float>(o.number("scale_y"));
    return s;
}

}  // namespace

// The references stay valid because the tensor vector is not resized, and out never aliases an
// input because checking refuses such operators.
void run_operation(const Operation& op, std::vector<Tensor>& tensors, std::vector<float>& scratch) {
    Tensor& out = tensors[static_cast<std::size_t>(op.outputs[0])];
    const Tensor& a = in(op, tensors, 0);
    switch (op.kind) {
    case OpKind::Conv2D:
        conv2d(a.values.data(), in(op, tensors, 1).values.data(), optional_values(op, tensors, 2),
               geometry(op, a, out), op.activation, out.values.data(), scratch);
        break;
    case OpKind::DepthwiseConv2D:
        depthwise_conv2d(a.values.data(), in(op, tensors, 1).values.data(), optional_values(op, tensors, 2),
                         geometry(op, a, out), op.depth_multiplier, op.activation, out.values.data());
        break;
    case OpKind::MaxPool2D: max_pool(op, a, out); break;
    case OpKind::Add:
    case OpKind::Mul: elementwise(op, a, in(op, tensors, 1), out); break;
    case OpKind::Prelu: prelu(a, in(op, tensors, 1), out); break;
    case OpKind::Relu:
        std::copy(a.values.begin(), a.values.end(), out.values.begin());
        apply_activation(out.values.data(), out.values.size(), Activation::Relu);
        break;
    case OpKind::Reshape:
    // Both are plain copies, since values already holds floats. The target shape input of RESHAPE
    // is not read; the output tensor's own shape applies.
    case OpKind::Dequantize: std::copy(a.values.begin(), a.values.end(), out.values.begin()); break;
    case OpKind::Pad: pad(op, a, out); break;
    case OpKind::Concatenation: concatenate(op, tensors, out); break;
    case OpKind::StridedSlice: strided_slice(op, a, out); break;
    case OpKind::Landmarks2TransformMatrix: {
        const auto matrix = landmarks_to_transform_matrix(a.values.data(), crop_settings(op));
        // Checking has made sure the output holds 16 values, the size of a 4 x 4 matrix.
        std::copy(matrix.begin(), matrix.end(), out.values.begin());
        break;
    }
    case OpKind::TransformTensorBilinear:
        // The crop size is read from the output shape, not from options, so it is fixed by the
        // graph.
        transform_tensor_bilinear(a.values.data(), a.shape[1], a.shape[2], a.shape[3],
                                  in(op, tensors, 1).values.data(), out.values.data(), out.shape[1], out.shape[2]);
        break;
    case OpKind::TransformLandmarks: {
        const int dims = a.shape.back();
        // The point count is the number of values divided by the coordinates per point: 12 values
        // with dims 3 are 4 points.
        transform_landmarks(a.values.data(), a.values.size() / static_cast<std::size_t>(dims), dims,
                            in(op, tensors, 1).values.data(), out.values.data());
        break;
    }
    }
}

}  // namespace tavrin::nn
