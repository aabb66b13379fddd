#pragma once

#include "nn/operation.hpp"

#include <vector>

namespace tavrin::nn {

// Sizes of one 2-D convolution over an NHWC image with batch 1.
struct ConvGeometry {
    int in_h = 0, in_w = 0, in_c = 0;
    int out_h = 0, out_w = 0, out_c = 0;
    int kernel_h = 1, kernel_w = 1;
    int stride_h = 1, stride_w = 1;
    int dilation_h = 1, dilation_w = 1;
    int pad_top = 0, pad_left = 0;
};

// Output extent along one axis for the model format's "SAME" and "VALID" padding.
int output_extent(Padding padding, int in, int kernel, int stride, int dilation);

// Padding before (top or left) along one axis; "SAME" puts the odd pixel after.
int padding_before(Padding padding, int in, int out, int kernel, int stride, int dilation);

// Filter [out_c][kernel_h][kernel_w][in_c]; bias [out_c] or null. Computed as one matrix
// product of the unfolded input with the filter; `scratch` holds the unfolded input.
void conv2d(const float* input, const float* filter, const float* bias, const ConvGeometry& g,
            Activation activation, float* output, std::vector<float>& scratch);

// Filter [1][kernel_h][kernel_w][out_c] with out_c = in_c * multiplier; bias [out_c] or null.
void depthwise_conv2d(const float* input, const float* filter, const float* bias, const ConvGeometry& g,
                      int multiplier, Activation activation, float* output);

// Applies a fused activation in place.
void apply_activation(float* values, std::size_t count, Activation activation);

}  // namespace tavrin::nn
