/*
 * Runs the library's convolutions and plain reference loops on the same random data and requires
 * nearly equal results across padding, stride, dilation and depthwise variants. Both sides share a
 * geometry computed by the library's own extent and padding functions, so an error there would
 * reach both; the fixed numbers in the extent test cover those functions separately. Activation
 * clamping and half-float decoding are checked against constants.
 */
#include "nn/convolution.hpp"
#include "nn/half_float.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace tavrin::nn {
namespace {

// Direct loops written from the format's definition, independent of the library's unfolding.
std::vector<float> direct_convolution(const std::vector<float>& in, const ConvGeometry& g, const std::vector<float>& w,
                                      const std::vector<float>& bias, bool depthwise) {
    std::vector<float> out(static_cast<std::size_t>(g.out_h) * g.out_w * g.out_c);
    for (int y = 0; y < g.out_h; ++y) {
        for (int x = 0; x < g.out_w; ++x) {
            for (int o = 0; o < g.out_c; ++o) {
                double sum = bias[o];
                for (int ky = 0; ky < g.kernel_h; ++ky) {
                    for (int kx = 0; kx < g.kernel_w; ++kx) {
                        // Maps a kernel tap back to its input pixel. Taking off the leading
                        // padding can put the index outside the image, and skipping such taps is
                        // the same as padding with zeros.
                        const int sy = y * g.stride_h + ky * g.dilation_h - g.pad_top;
                        const int sx = x * g.stride_w + kx * g.dilation_w - g.pad_left;
                        if (sy < 0 || sx < 0 || sy >= g.in_h || sx >= g.in_w) {
                            continue;
                        }
                        const std::size_t pixel = (static_cast<std::size_t>(sy) * g.in_w + sx) * g.in_c;
                        if (depthwise) {
                            // An input channel feeds multiplier consecutive outputs: with 2 inputs
                            // and 4 outputs, outputs 0 and 1 read channel 0, and 2 and 3 read
                            // channel 1. Depthwise weights are ordered row, column, output, while
                            // full weights put the output channel first.
                            const int multiplier = g.out_c / g.in_c;
                            sum += in[pixel + o / multiplier] * w[(ky * g.kernel_w + kx) * g.out_c + o];
                        } else {
                            for (int c = 0; c < g.in_c; ++c) {
                                sum += in[pixel + c] *
                                       w[((static_cast<std::size_t>(o) * g.kernel_h + ky) * g.kernel_w + kx) * g.in_c + c];
                            }
                        }
                    }
                }
                out[(static_cast<std::size_t>(y) * g.out_w + x) * g.out_c + o] = static_cast<float>(sum);
            }
        }
    }
    return out;
}

struct ConvCase {
    int in_h, in_w, in_c, out_c, kernel, stride, dilation;
    Padding padding;
    bool depthwise;
};

TEST(Convolution, MatchesDirectLoopsForEveryPaddingStrideAndShape) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // Odd and even sizes with stride 2 take the uneven "SAME" padding; 1x1 stride 1 is the pure product path.
    const ConvCase cases[] = {
        {9, 8, 3, 5, 3, 2, 1, Padding::Same, false},  {8, 8, 4, 6, 5, 2, 1, Padding::Same, false},
        {7, 7, 3, 4, 3, 1, 1, Padding::Valid, false}, {6, 5, 8, 7, 1, 1, 1, Padding::Same, false},
        {9, 9, 2, 3, 3, 1, 2, Padding::Same, false},  {12, 12, 4, 4, 3, 2, 1, Padding::Same, true},
        {9, 8, 3, 3, 5, 2, 1, Padding::Same, true},   {7, 6, 2, 4, 3, 1, 1, Padding::Valid, true},
        {8, 8, 3, 3, 3, 1, 2, Padding::Same, true},
    };
    for (const ConvCase& c : cases) {
        ConvGeometry g;
        g.in_h = c.in_h;
        g.in_w = c.in_w;
        g.in_c = c.in_c;
        g.out_c = c.out_c;
        g.kernel_h = g.kernel_w = c.kernel;
        g.stride_h = g.stride_w = c.stride;
        g.dilation_h = g.dilation_w = c.dilation;
        // The output extents must be set first, because the padding below is derived from them.
        g.out_h = output_extent(c.padding, c.in_h, c.kernel, c.stride, c.dilation);
        g.out_w = output_extent(c.padding, c.in_w, c.kernel, c.stride, c.dilation);
        g.pad_top = padding_before(c.padding, c.in_h, g.out_h, c.kernel, c.stride, c.dilation);
        g.pad_left = padding_before(c.padding, c.in_w, g.out_w, c.kernel, c.stride, c.dilation);
        std::vector<float> in(static_cast<std::size_t>(c.in_h) * c.in_w * c.in_c);
        // A depthwise filter holds one weight per tap and output channel; a full filter multiplies
        // that by the input channels.
        std::vector<float> w(static_cast<std::size_t>(c.kernel) * c.kernel * c.out_c * (c.depthwise ? 1 : c.in_c));
        std::vector<float> bias(c.out_c);
        for (auto* v : {&in, &w, &bias}) {
            std::generate(v->begin(), v->end(), [&] { return uniform(rng); });
        }
        const auto expected = direct_convolution(in, g, w, bias, c.depthwise);
        std::vector<float> out(expected.size());
        std::vector<float> scratch;
        if (c.depthwise) {
            depthwise_conv2d(in.data(), w.data(), bias.data(), g, c.out_c / c.in_c, Activation::None, out.data());
        } else {
            conv2d(in.data(), w.data(), bias.data(), g, Activation::None, out.data(), scratch);
        }
        // The reference adds up in double and rounds once at the end, so the float results are
        // held to a tolerance instead of exact equality.
        float worst = 0.0f;
        for (std::size_t k = 0; k < out.size(); ++k) {
            worst = std::max(worst, std::abs(out[k] - expected[k]));
        }
        EXPECT_LT(worst, 1e-4f) << c.in_h << "x" << c.in_w << " kernel " << c.kernel << " stride " << c.stride
                                << " dilation " << c.dilation << " depthwise " << c.depthwise;
    }
}

TEST(Convolution, OutputExtentAndPaddingFollowTheFormat) {
    // The extent is 128 / 2 = 64, rounded up when uneven. The padding is then (64 - 1) * 2 + 5 -
    // 128 = 3, and the odd element goes after the data.
    EXPECT_EQ(output_extent(Padding::Same, 128, 5, 2, 1), 64);
    EXPECT_EQ(padding_before(Padding::Same, 128, 64, 5, 2, 1), 1);  // 3 in total: 1 before, 2 after
    EXPECT_EQ(output_extent(Padding::Valid, 7, 3, 2, 1), 3);
    // A kernel wider than the input fits nowhere, so the extent is 0 and not negative.
    EXPECT_EQ(output_extent(Padding::Valid, 2, 3, 1, 1), 0);
    EXPECT_EQ(padding_before(Padding::Valid, 7, 3, 3, 2, 1), 0);
}

TEST(Convolution, FusedActivationsClamp) {
    std::vector<float> v{-7.0f, -0.5f, 0.5f, 7.0f};
    // apply_activation works in place, so each activation gets its own copy. The outer values lie
    // beyond both ranges, while 0.5 must pass through unchanged.
    auto relu6 = v;
    apply_activation(relu6.data(), relu6.size(), Activation::Relu6);
    EXPECT_EQ(relu6, (std::vector<float>{0.0f, 0.0f, 0.5f, 6.0f}));
    auto clip = v;
    apply_activation(clip.data(), clip.size(), Activation::ReluN1To1);
    EXPECT_EQ(clip, (std::vector<float>{-1.0f, -0.5f, 0.5f, 1.0f}));
}

TEST(HalfFloat, ConvertsNormalSubnormalAndSpecialValues) {
    EXPECT_EQ(half_to_float(0x3c00), 1.0f);
    EXPECT_EQ(half_to_float(0xc000), -2.0f);
    EXPECT_EQ(half_to_float(0x7bff), 65504.0f);
    // A zero exponent field means there is no implicit leading one, so the value is the mantissa
    // times 2^-24; mantissas 1 and 1023 are the two ends of the subnormal range.
    EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(half_to_float(0x03ff), std::ldexp(1023.0f, -24));
    // Negative zero compares equal to 0.0f, so only the sign bit can show that it was kept.
    EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
    EXPECT_EQ(half_to_float(0x7c00), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(half_to_float(0x7e00)));
}

}  // namespace
}  // namespace tavrin::nn
