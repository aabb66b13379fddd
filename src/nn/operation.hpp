#pragma once

#include "nn/flexbuffer_map.hpp"

#include <array>
#include <string>
#include <vector>

namespace tavrin::nn {

enum class OpKind {
    Add,
    Concatenation,
    Conv2D,
    DepthwiseConv2D,
    Dequantize,
    MaxPool2D,
    Mul,
    Relu,
    Reshape,
    Pad,
    StridedSlice,
    Prelu,
    Landmarks2TransformMatrix,
    TransformTensorBilinear,
    TransformLandmarks,
};

enum class Activation { None = 0, Relu = 1, ReluN1To1 = 2, Relu6 = 3 };

enum class Padding { Same = 0, Valid = 1 };

// A window of a 4-D tensor (shorter tensors are padded with leading extents of 1): start and
// step per axis and the number of elements taken.
struct Window4 {
    std::array<int, 4> source_extent{1, 1, 1, 1};
    std::array<int, 4> start{0, 0, 0, 0};
    std::array<int, 4> step{1, 1, 1, 1};
    std::array<int, 4> count{1, 1, 1, 1};
};

// One operator of the graph with its options; the fields after the options are worked out once
// when the model is checked, so running it needs no further checks.
struct Operation {
    OpKind kind = OpKind::Add;
    std::string name;
    std::vector<int> inputs;
    std::vector<int> outputs;

    Padding padding = Padding::Same;
    int stride_h = 1;
    int stride_w = 1;
    int dilation_h = 1;
    int dilation_w = 1;
    int filter_h = 1;
    int filter_w = 1;
    int depth_multiplier = 1;
    int axis = 0;
    int begin_mask = 0;
    int end_mask = 0;
    int ellipsis_mask = 0;
    int new_axis_mask = 0;
    int shrink_axis_mask = 0;
    Activation activation = Activation::None;
    FlexMap custom_options;

    int pad_top = 0;
    int pad_left = 0;
    Window4 window;               // slice read window, or the padded copy's placement
    std::vector<int> subset;      // landmark subset of Landmarks2TransformMatrix
    bool folded = false;          // computed once at load time from constants
};

}  // namespace tavrin::nn
