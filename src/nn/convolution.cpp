/*
 * Runs 2-D float convolutions over channel-last images and works out the output sizes and leading
 * padding they need. The regular form unfolds the input into one row per output pixel and
 * multiplies it by the filter as matrices, while the depthwise form accumulates kernel taps row by
 * row. Both treat samples outside the image as zero, add the bias if there is one and finish with
 * the activation in place. The geometry is taken as given, so extents, padding and buffer sizes
 * must agree before the call.
 */
#include "nn/convolution.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cstring>

namespace tavrin::nn {

namespace {
using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
}

int output_extent(Padding padding, int in, int kernel, int stride, int dilation) {
    // Input samples covered by the dilated kernel: 3 taps at dilation 2 cover 5.
    const int effective = (kernel - 1) * dilation + 1;
    if (padding == Padding::Same) {
        // Rounds up, so 7 samples at stride 2 give 4 outputs; the kernel size plays no part.
        return (in + stride - 1) / stride;
    }
    // Counts placements that lie fully inside: 7 samples, 3 covered, stride 2 give (7 - 3) / 2 + 1
    // = 3. Without the guard, an input one sample too short would give 1 at stride 2, because -1 /
    // 2 truncates to 0.
    return in < effective ? 0 : (in - effective) / stride + 1;
}

int padding_before(Padding padding, int in, int out, int kernel, int stride, int dilation) {
    if (padding == Padding::Valid) {
        return 0;
    }
    const int effective = (kernel - 1) * dilation + 1;
    // The last placement must end inside the padded input. For in 6, out 3, kernel 3 and stride 2
    // the total is 4 + 3 - 6 = 1, and halving leaves 0 before and 1 after. The clamp covers
    // strides that skip past the end of the kernel, where the sum can be negative.
    return std::max((out - 1) * stride + effective - in, 0) / 2;
}

void apply_activation(float* values, std::size_t count, Activation activation) {
    Eigen::Map<Eigen::ArrayXf> v(values, static_cast<Eigen::Index>(count));
    switch (activation) {
    case Activation::None: break;
    case Activation::Relu: v = v.max(0.0f); break;
    case Activation::Relu6: v = v.max(0.0f).min(6.0f); break;
    case Activation::ReluN1To1: v = v.max(-1.0f).min(1.0f); break;
    }
}

void conv2d(const float* input, const float* filter, const float* bias, const ConvGeometry& g,
            Activation activation, float* output, std::vector<float>& scratch) {
    const Eigen::Index rows = Eigen::Index{g.out_h} * g.out_w;
    const Eigen::Index depth = Eigen::Index{g.kernel_h} * g.kernel_w * g.in_c;
    // Under these conditions the unfolded matrix would equal the input, so the copy is skipped and
    // the product reads the input directly.
    const bool pointwise = g.kernel_h == 1 && g.kernel_w == 1 && g.stride_h == 1 && g.stride_w == 1 &&
                           g.pad_top == 0 && g.pad_left == 0 && g.out_h == g.in_h && g.out_w == g.in_w;
    const float* unfolded = input;
    if (!pointwise) {
        // Rows in (kernel y, kernel x, channel) order, the filter's own layout; taps outside the
        // image are written as 0, so the buffer is never cleared as a whole.
        scratch.resize(static_cast<std::size_t>(rows * depth));
        const std::size_t tap = static_cast<std::size_t>(g.in_c);
        for (int y = 0; y < g.out_h; ++y) {
            for (int x = 0; x < g.out_w; ++x) {
                float* row = scratch.data() + (static_cast<std::size_t>(y) * g.out_w + x) * depth;
                for (int ky = 0; ky < g.kernel_h; ++ky) {
                    float* segment = row + static_cast<std::size_t>(ky) * g.kernel_w * tap;
                    const int sy = y * g.stride_h - g.pad_top + ky * g.dilation_h;
                    // The buffer can hold values from an earlier call, so taps outside the image
                    // must be written too; here a whole kernel row is zeroed at once.
                    if (sy < 0 || sy >= g.in_h) {
                        std::fill_n(segment, g.kernel_w * tap, 0.0f);
                        continue;
                    }
                    for (int kx = 0; kx < g.kernel_w; ++kx) {
                        const int sx = x * g.stride_w - g.pad_left + kx * g.dilation_w;
                        if (sx < 0 || sx >= g.in_w) {
                            std::fill_n(segment + kx * tap, tap, 0.0f);
                        } else {
                            std::memcpy(segment + kx * tap, input + (static_cast<std::size_t>(sy) * g.in_w + sx) * tap,
                                        sizeof(float) * tap);
                        }
                    }
                }
            }
        }
        unfolded = scratch.data();
    }
    // The product of a (pixels by taps) and w transposed (taps by output channels) is pixels by
    // output channels, which is already the output's channel-last layout.
    Eigen::Map<const RowMatrix> a(unfolded, rows, depth);
    Eigen::Map<const RowMatrix> w(filter, g.out_c, depth);
    Eigen::Map<RowMatrix> out(output, rows, g.out_c);
    // With noalias the product is written straight into the output without a temporary, so output
    // must not overlap the input, the filter or the scratch buffer.
    out.noalias() = a * w.transpose();
    if (bias != nullptr) {
        out.rowwise() += Eigen::Map<const Eigen::RowVectorXf>(bias, g.out_c);
    }
    apply_activation(output, static_cast<std::size_t>(rows * g.out_c), activation);
}

namespace {

using RowArray = Eigen::Array<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ChannelRow = Eigen::Array<float, 1, Eigen::Dynamic>;

// One output row of a depthwise convolution with multiplier 1: each kernel tap adds a strided
// block of an input row, times that tap's per-channel weights, to the output pixels it reaches.
void depthwise_row(const float* input, const float* filter, const ConvGeometry& g, int y, float* output_row) {
    const int channels = g.out_c;
    Eigen::Map<RowArray> out(output_row, g.out_w, channels);
    for (int ky = 0; ky < g.kernel_h; ++ky) {
        const int sy = y * g.stride_h - g.pad_top + ky * g.dilation_h;
        if (sy < 0 || sy >= g.in_h) {
            continue;
        }
        for (int kx = 0; kx < g.kernel_w; ++kx) {
            const int before = g.pad_left - kx * g.dilation_w;  // x * stride must reach this
            // Output x reads input column x * stride_w - before, so this is the smallest x that is
            // not left of the image, rounded up: before 1 at stride 2 gives 1.
            const int first = before > 0 ? (before + g.stride_w - 1) / g.stride_w : 0;
            const int last_reach = g.in_w - 1 + before;
            // The tap is right of the image for every output pixel. Leaving here also matters for
            // the division below, which truncates toward zero and would turn -1 / 2 + 1 into an
            // end of 1.
            if (last_reach < 0) {
                continue;
            }
            // Exclusive end. With in_w 5, out_w 3, pad_left 1 and stride 2, tap 0 has first 1,
            // last_reach 5 and end 3, so outputs 1 and 2 read columns 1 and 3.
            const int end = std::min(g.out_w, last_reach / g.stride_w + 1);
            if (end <= first) {
                continue;
            }
            const float* source =
                input + (static_cast<std::size_t>(sy) * g.in_w + (first * g.stride_w - before)) * channels;
            // The outer stride steps over stride_w pixels, so row i of the block is the input
            // pixel for output first + i, without copying.
            const Eigen::Map<const RowArray, 0, Eigen::OuterStride<>> block(
                source, end - first, channels, Eigen::OuterStride<>(static_cast<Eigen::Index>(g.stride_w) * channels));
            const Eigen::Map<const ChannelRow> weights(
                filter + (static_cast<std::size_t>(ky) * g.kernel_w + kx) * channels, channels);
            out.middleRows(first, end - first) += block.rowwise() * weights;
        }
    }
}

}  // namespace

void depthwise_conv2d(const float* input, const float* filter, const float* bias, const ConvGeometry& g,
                      int multiplier, Activation activation, float* output) {
    const int channels = g.out_c;
    const std::size_t row_size = static_cast<std::size_t>(g.out_w) * channels;
    for (int y = 0; y < g.out_h; ++y) {
        float* row = output + static_cast<std::size_t>(y) * row_size;
        Eigen::Map<RowArray> out(row, g.out_w, channels);
        // Taps are accumulated with +=, so each row has to start from the bias or zero; this also
        // overwrites whatever the output held.
        if (bias != nullptr) {
            out.rowwise() = Eigen::Map<const ChannelRow>(bias, channels);
        } else {
            out.setZero();
        }
        // With one output channel per input channel, pixels and weights match elementwise and
        // whole blocks can be added; other multipliers use the loop below.
        if (multiplier == 1) {
            depthwise_row(input, filter, g, y, row);
            continue;
        }
        for (int x = 0; x < g.out_w; ++x) {
            float* o = row + static_cast<std::size_t>(x) * channels;
            for (int ky = 0; ky < g.kernel_h; ++ky) {
                const int sy = y * g.stride_h - g.pad_top + ky * g.dilation_h;
                if (sy < 0 || sy >= g.in_h) {
                    continue;
                }
                for (int kx = 0; kx < g.kernel_w; ++kx) {
                    const int sx = x * g.stride_w - g.pad_left + kx * g.dilation_w;
                    if (sx < 0 || sx >= g.in_w) {
                        continue;
                    }
                    const float* in = input + (static_cast<std::size_t>(sy) * g.in_w + sx) * g.in_c;
                    const float* w = filter + (static_cast<std::size_t>(ky) * g.kernel_w + kx) * channels;
                    for (int c = 0; c < channels; ++c) {
                        // With multiplier 2, output channels 0 and 1 read input channel 0, and
                        // channels 2 and 3 read input channel 1.
                        o[c] += in[c / multiplier] * w[c];
                    }
                }
            }
        }
    }
    apply_activation(output, static_cast<std::size_t>(g.out_h) * row_size, activation);
}

}  // namespace tavrin::nn
