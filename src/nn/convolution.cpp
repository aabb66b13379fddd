#include "nn/convolution.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cstring>

namespace tavrin::nn {

namespace {
using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
}

int output_extent(Padding padding, int in, int kernel, int stride, int dilation) {
    const int effective = (kernel - 1) * dilation + 1;
    if (padding == Padding::Same) {
        return (in + stride - 1) / stride;
    }
    return in < effective ? 0 : (in - effective) / stride + 1;
}

int padding_before(Padding padding, int in, int out, int kernel, int stride, int dilation) {
    if (padding == Padding::Valid) {
        return 0;
    }
    const int effective = (kernel - 1) * dilation + 1;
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
    Eigen::Map<const RowMatrix> a(unfolded, rows, depth);
    Eigen::Map<const RowMatrix> w(filter, g.out_c, depth);
    Eigen::Map<RowMatrix> out(output, rows, g.out_c);
    out.noalias() = a * w.transpose();
    if (bias != nullptr) {
        out.rowwise() += Eigen::Map<const Eigen::RowVectorXf>(bias, g.out_c);
    }
    apply_activation(output, static_cast<std::size_t>(rows * g.out_c), activation);
}

void depthwise_conv2d(const float* input, const float* filter, const float* bias, const ConvGeometry& g,
                      int multiplier, Activation activation, float* output) {
    const int channels = g.out_c;
    for (int y = 0; y < g.out_h; ++y) {
        for (int x = 0; x < g.out_w; ++x) {
            float* out = output + (static_cast<std::size_t>(y) * g.out_w + x) * channels;
            if (bias != nullptr) {
                std::memcpy(out, bias, sizeof(float) * channels);
            } else {
                std::fill(out, out + channels, 0.0f);
            }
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
                    if (multiplier == 1) {
                        for (int c = 0; c < channels; ++c) {
                            out[c] += in[c] * w[c];
                        }
                    } else {
                        for (int c = 0; c < channels; ++c) {
                            out[c] += in[c / multiplier] * w[c];
                        }
                    }
                }
            }
        }
    }
    apply_activation(output, static_cast<std::size_t>(g.out_h) * g.out_w * channels, activation);
}

}  // namespace tavrin::nn
