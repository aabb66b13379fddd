/*
 * Validates an operator against the tensors it reads and writes, and stores the values derived on
 * the way, so that running it can index raw buffers without tests. prepare_operation applies the
 * rules shared by the operators, then hands over by kind to one prepare function. That function
 * either throws through fail or leaves its results in the operation: padding offsets, filter size,
 * depth multiplier, window, axis or landmark subset. Tensors are only read here, and the extents
 * they declare are taken as given and compared with what the options imply. scratch_elements
 * indexes shapes without checks, so it belongs after prepare_operation.
 */
#include "nn/convolution.hpp"
#include "nn/operations.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace tavrin::nn {

// The custom operators keep their mixed-case spelling, unlike the upper-case built-in ones. The
// switch has no default label, which lets a compiler warn when a new OpKind is not handled.
const char* op_kind_name(OpKind kind) {
    switch (kind) {
    case OpKind::Add: return "ADD";
    case OpKind::Concatenation: return "CONCATENATION";
    case OpKind::Conv2D: return "CONV_2D";
    case OpKind::DepthwiseConv2D: return "DEPTHWISE_CONV_2D";
    case OpKind::Dequantize: return "DEQUANTIZE";
    case OpKind::MaxPool2D: return "MAX_POOL_2D";
    case OpKind::Mul: return "MUL";
    case OpKind::Relu: return "RELU";
    case OpKind::Reshape: return "RESHAPE";
    case OpKind::Pad: return "PAD";
    case OpKind::StridedSlice: return "STRIDED_SLICE";
    case OpKind::Prelu: return "PRELU";
    case OpKind::Landmarks2TransformMatrix: return "Landmarks2TransformMatrix";
    case OpKind::TransformTensorBilinear: return "TransformTensorBilinear";
    case OpKind::TransformLandmarks: return "TransformLandmarks";
    }
    // Reached only when the value matches none of the enumerators, for example after a cast from
    // an integer.
    return "unknown";
}

namespace {

[[noreturn]] void fail(const std::string& reason) {
    throw Error(reason);
}

// The reason is a plain C string, so a passing check builds no std::string. Checks whose message
// includes a tensor name test the condition themselves and call fail, because a concatenated
// argument would be built on success too.
void require(bool condition, const char* reason) {
    if (!condition) {
        fail(reason);
    }
}

struct Image {
    int h = 0, w = 0, c = 0;
};

// Turns a [1, H, W, C] shape into named extents. The batch extent must be 1 because the run-time
// loops walk rows, columns and channels but no batch.
Image image_of(const Tensor& t) {
    if (t.shape.size() != 4 || t.shape[0] != 1) {
        fail("tensor \"" + t.name + "\" is not a single image of shape [1, H, W, C]");
    }
    return {t.shape[1], t.shape[2], t.shape[3]};
}

// Run this first in a prepare function: the later accesses to outputs[0] and to the inputs by
// position rely on these counts.
void require_counts(const Operation& op, std::size_t min_inputs, std::size_t max_inputs) {
    require(op.inputs.size() >= min_inputs && op.inputs.size() <= max_inputs, "wrong number of inputs");
    require(op.outputs.size() == 1, "wrong number of outputs");
}

// A negative index marks an omitted input, which is an error here. Only the sign is tested, so the
// index must already be below tensors.size().
const Tensor& input(const Operation& op, const std::vector<Tensor>& tensors, std::size_t k) {
    const int index = op.inputs.at(k);
    require(index >= 0, "a required input is missing");
    return tensors[static_cast<std::size_t>(index)];
}

// Returns null both when the list is too short and when the slot holds a negative index, so the
// two ways of leaving out an input look the same to the caller.
const Tensor* optional_input(const Operation& op, const std::vector<Tensor>& tensors, std::size_t k) {
    if (k >= op.inputs.size() || op.inputs[k] < 0) {
        return nullptr;
    }
    return &tensors[static_cast<std::size_t>(op.inputs[k])];
}

// Paddings and slice bounds must be constants because the window is worked out once from them; a
// value computed during a run would come too late.
const Tensor& constant_integers(const Operation& op, const std::vector<Tensor>& tensors, std::size_t k) {
    const Tensor& t = input(op, tensors, k);
    require(t.is_constant && t.type == ElementType::Int32, "a shape input is not a constant int32 tensor");
    return t;
}

// Compares the number of stored values, not the declared shape, since the run-time code reads
// through the raw data pointer and depends on that many floats being there.
void require_float_constant(const Tensor& t, std::size_t count) {
    if (!t.is_constant || t.type == ElementType::Int32 || t.values.size() != count) {
        fail("weights \"" + t.name + "\" are not a float constant of " + std::to_string(count) + " values");
    }
}

void require_positive(std::initializer_list<int> values, const char* what) {
    for (int v : values) {
        require(v >= 1 && v <= 4096, what);
    }
}

// Serves both convolution kinds, which differ in filter layout: a normal filter is [out channels,
// h, w, in channels], a depthwise one is [1, h, w, out channels].
void prepare_convolution(Operation& op, const std::vector<Tensor>& tensors, bool depthwise) {
    require_counts(op, 2, 3);
    require_positive({op.stride_h, op.stride_w, op.dilation_h, op.dilation_w}, "stride or dilation out of range");
    const Image in = image_of(input(op, tensors, 0));
    const Image out = image_of(tensors[op.outputs[0]]);
    const Tensor& filter = input(op, tensors, 1);
    require(filter.shape.size() == 4, "filter is not 4-D");
    const int kh = filter.shape[1];
    const int kw = filter.shape[2];
    require_positive({kh, kw}, "filter size out of range");
    if (depthwise) {
        require(filter.shape[0] == 1 && filter.shape[3] == out.c, "depthwise filter does not match the output");
        // The test for zero input channels must come first, or the remainder would divide by zero.
        // With 32 channels in and 64 out the multiplier becomes 2; 48 out is refused.
        require(in.c > 0 && out.c % in.c == 0, "depthwise output channels are not a multiple of the input");
        op.depth_multiplier = out.c / in.c;
    } else {
        require(filter.shape[0] == out.c && filter.shape[3] == in.c, "filter does not match input and output");
    }
    // The expected count comes from the filter's own shape, so this catches a shape that promises
    // more or fewer weights than are stored.
    require_float_constant(filter, filter.element_count());
    if (const Tensor* bias = optional_input(op, tensors, 2)) {
        require_float_constant(*bias, static_cast<std::size_t>(out.c));
    }
    // The declared output must be exactly what the options produce, because the run-time geometry
    // takes its loop bounds from the output shape and its steps from the options.
    require(out.h == output_extent(op.padding, in.h, kh, op.stride_h, op.dilation_h) &&
                out.w == output_extent(op.padding, in.w, kw, op.stride_w, op.dilation_w),
            "output size does not follow from input, filter and stride");
    // Unlike pooling, where the window size is an option, a convolution takes it from the filter
    // tensor. It is copied into the operation so that both can share one geometry builder at run
    // time.
    op.filter_h = kh;
    op.filter_w = kw;
    op.pad_top = padding_before(op.padding, in.h, out.h, kh, op.stride_h, op.dilation_h);
    op.pad_left = padding_before(op.padding, in.w, out.w, kw, op.stride_w, op.dilation_w);
}

void prepare_max_pool(Operation& op, const std::vector<Tensor>& tensors) {
    require_counts(op, 1, 1);
    require_positive({op.stride_h, op.stride_w, op.filter_h, op.filter_w}, "pool size or stride out of range");
    const Image in = image_of(input(op, tensors, 0));
    const Image out = image_of(tensors[op.outputs[0]]);
    // Pooling has no dilation, hence the constant 1. Channels are pooled separately, so their
    // number cannot change.
    require(in.c == out.c && out.h == output_extent(op.padding, in.h, op.filter_h, op.stride_h, 1) &&
                out.w == output_extent(op.padding, in.w, op.filter_w, op.stride_w, 1),
            "output size does not follow from input, pool size and stride");
    op.pad_top = padding_before(op.padding, in.h, out.h, op.filter_h, op.stride_h, 1);
    op.pad_left = padding_before(op.padding, in.w, out.w, op.filter_w, op.stride_w, 1);
}

// Compares element counts, not shapes. For an output of 12 values, inputs of 12 and 12, 12 and 1,
// or even 1 and 1 pass, while 12 and 4 is refused because no per-axis broadcasting is done.
void prepare_elementwise(Operation& op, const std::vector<Tensor>& tensors) {
    require_counts(op, 2, 2);
    const std::size_t n = tensors[op.outputs[0]].element_count();
    const std::size_t a = input(op, tensors, 0).element_count();
    const std::size_t b = input(op, tensors, 1).element_count();
    require((a == n || a == 1) && (b == n || b == 1), "only equal sizes or a single value broadcast");
}

// Shared by the operators that map value k of the input to value k of the output, where only the
// element counts matter.
void prepare_same_size(Operation& op, const std::vector<Tensor>& tensors) {
    require_counts(op, 1, 2);  // RESHAPE may carry its target shape as a second input
    require(input(op, tensors, 0).element_count() == tensors[op.outputs[0]].element_count(),
            "input and output sizes differ");
}

void prepare_prelu(Operation& op, const std::vector<Tensor>& tensors) {
    require_counts(op, 2, 2);
    const Tensor& alpha = input(op, tensors, 1);
    const std::size_t n = tensors[op.outputs[0]].element_count();
    require(alpha.is_constant && alpha.type != ElementType::Int32, "alpha is not a float constant");
    // The remainder is taken on the whole element count, and the empty test guards that division.
    // At run time the output is cut into rows of alpha's length, so the length must divide it
    // evenly.
    require(!alpha.values.empty() && n % alpha.values.size() == 0, "alpha does not divide the channels");
    require(input(op, tensors, 0).element_count() == n, "input and output sizes differ");
}

// Pads shapes of rank <= 4 with leading extents of 1.
std::array<int, 4> as_rank4(const std::vector<int>& shape) {
    // Has to precede the copy: for a rank above 4 the unsigned difference 4 - size would wrap
    // around and the copy would write outside the array.
    require(shape.size() <= 4, "tensors of rank above 4 are not supported");
    std::array<int, 4> result{1, 1, 1, 1};
    std::copy(shape.begin(), shape.end(), result.begin() + (4 - shape.size()));
    return result;
}

// Describes the padded copy as a placement of the whole input inside the output. Only
// source_extent and start are filled in, because the copy uses unit steps and takes its counts
// from the source extents.
void prepare_pad(Operation& op, const std::vector<Tensor>& tensors) {
    require_counts(op, 2, 2);
    const Tensor& in = input(op, tensors, 0);
    const Tensor& out = tensors[op.outputs[0]];
    const Tensor& paddings = constant_integers(op, tensors, 1);
    const std::size_t rank = in.shape.size();
    require(rank == out.shape.size() && paddings.integers.size() == 2 * rank, "paddings do not match the rank");
    Window4& w = op.window;
    // Also rejects ranks above 4, which the index 4 - rank + d below depends on.
    w.source_extent = as_rank4(in.shape);
    for (std::size_t d = 0; d < rank; ++d) {
        // 64-bit sums: a padding near 2^31 must not wrap around to a matching extent.
        const std::int64_t before = paddings.integers[2 * d];
        const std::int64_t after = paddings.integers[2 * d + 1];
        require(before >= 0 && after >= 0 && before <= out.shape[d] && after <= out.shape[d] &&
                    std::int64_t{in.shape[d]} + before + after == out.shape[d],
                "paddings do not match the output shape");
        // Axes move to the back to match as_rank4. For rank 2, axis 0 lands in slot 2 and axis 1
        // in slot 3, while slots 0 and 1 keep start 0. The padding after the data needs no field,
        // as it follows from the output extent.
        w.start[4 - rank + d] = static_cast<int>(before);
    }
}

void prepare_concatenation(Operation& op, const std::vector<Tensor>& tensors) {
    require(!op.inputs.empty() && op.outputs.size() == 1, "wrong number of inputs or outputs");
    const Tensor& out = tensors[op.outputs[0]];
    const int rank = static_cast<int>(out.shape.size());
    // A negative axis counts from the end: -1 with rank 4 becomes 3. The result is stored back
    // because the run-time code uses it directly as a shape index.
    const int axis = op.axis < 0 ? op.axis + rank : op.axis;
    require(axis >= 0 && axis < rank, "axis out of range");
    op.axis = axis;
    // 64-bit and bounded by the output extent at every step, so no sum of parts can wrap around.
    std::int64_t total = 0;
    for (std::size_t k = 0; k < op.inputs.size(); ++k) {
        const Tensor& part = input(op, tensors, k);
        require(static_cast<int>(part.shape.size()) == rank, "inputs differ in rank");
        for (int d = 0; d < rank; ++d) {
            require(d == axis || part.shape[d] == out.shape[d], "inputs differ outside the axis");
        }
        total += part.shape[axis];
        require(total <= out.shape[axis], "input extents do not add up to the output");
    }
    // The test inside the loop only stops sums that are too large. Parts of 2 and 2 for an output
    // extent of 5 get through it and are refused here.
    require(total == out.shape[axis], "input extents do not add up to the output");
}

// Reduces begin, end, strides and masks to a start, step and count per axis. The run-time loop
// then reads start + i * step for i below count, which stays inside the input thanks to the clamps
// and rounding below.
void prepare_strided_slice(Operation& op, const std::vector<Tensor>& tensors) {
    require_counts(op, 4, 4);
    require(op.ellipsis_mask == 0 && op.new_axis_mask == 0, "ellipsis and new-axis masks are not supported");
    const Tensor& in = input(op, tensors, 0);
    const auto& begin = constant_integers(op, tensors, 1).integers;
    const auto& end = constant_integers(op, tensors, 2).integers;
    const auto& strides = constant_integers(op, tensors, 3).integers;
    const int rank = static_cast<int>(in.shape.size());
    require(rank <= 4 && static_cast<int>(begin.size()) == rank && static_cast<int>(end.size()) == rank &&
                static_cast<int>(strides.size()) == rank,
            "slice bounds do not match the rank");
    Window4& w = op.window;
    w.source_extent = as_rank4(in.shape);
    std::size_t total = 1;
    for (int d = 0; d < rank; ++d) {
        // 64-bit: bounds and strides near the int limits must not overflow while counting.
        const std::int64_t extent = in.shape[d];
        const std::int64_t step = strides[d];
        require(step != 0 && extent > 0, "slice stride of zero or empty axis");
        // A set mask bit means the slice starts at the first element in the direction of travel:
        // index 0 going forward, extent - 1 going backward. Otherwise a negative bound counts from
        // the end, so -3 on an extent of 10 gives 7.
        std::int64_t b = ((op.begin_mask >> d) & 1) ? (step > 0 ? 0 : extent - 1)
                                                    : (begin[d] < 0 ? std::int64_t{begin[d]} + extent : begin[d]);
        // The end is exclusive. A masked end therefore lies one past the last element going
        // forward, and at -1, one before index 0, going backward.
        std::int64_t e = ((op.end_mask >> d) & 1) ? (step > 0 ? extent : -1)
                                                  : (end[d] < 0 ? std::int64_t{end[d]} + extent : end[d]);
        // The start is clamped to a real index, but the end may lie one step outside on either
        // side. Clamping it to 0 would make a backward slice lose element 0.
        b = std::clamp<std::int64_t>(b, 0, extent - 1);
        e = std::clamp<std::int64_t>(e, -1, extent);
        // Rounds the division up so a partial last step still counts. From 1 to 8 by 3 gives (7 +
        // 2) / 3 = 3 elements: 1, 4, 7. From 9 to -1 by -4 gives (10 + 4 - 1) / 4 = 3 elements: 9,
        // 5, 1.
        std::int64_t count = step > 0 ? std::max<std::int64_t>(0, (e - b + step - 1) / step)
                                      : std::max<std::int64_t>(0, (b - e - step - 1) / -step);
        // A shrunk axis contributes just the element at its start, whatever the end says. The axis
        // may vanish from the output shape, which is why the final check compares element counts
        // and not shapes.
        if ((op.shrink_axis_mask >> d) & 1) {
            count = 1;
        }
        require(count <= extent, "slice is larger than its input");
        w.start[4 - rank + d] = static_cast<int>(b);
        w.step[4 - rank + d] = static_cast<int>(step);
        w.count[4 - rank + d] = static_cast<int>(count);
        total *= static_cast<std::size_t>(count);
    }
    // The run-time loop writes its results one after another without looking at the output shape,
    // so this equality is what keeps it within the output buffer.
    require(total == tensors[op.outputs[0]].element_count(), "slice size does not match the output");
}

void prepare_landmarks_to_matrix(Operation& op, const std::vector<Tensor>& tensors) {
    require_counts(op, 1, 1);
    const std::size_t values = input(op, tensors, 0).element_count();
    require(values % 3 == 0, "landmarks are not x, y, z triples");
    const auto points = static_cast<std::int64_t>(values / 3);
    require(tensors[op.outputs[0]].element_count() == 16, "output is not a 4 x 4 matrix");
    const FlexMap& options = op.custom_options;
    // The subset is appended to below, so clearing it keeps a repeated call from doubling the
    // list.
    op.subset.clear();
    for (std::int64_t index : options.integers("subset_idxs")) {
        // Nine input values make three points, so indices 0 to 2 are accepted. With no points at
        // all, any index is refused.
        require(index >= 0 && index < points, "landmark subset index out of range");
        op.subset.push_back(static_cast<int>(index));
    }
    require(!op.subset.empty(), "empty landmark subset");
    for (const char* key : {"left_rotation_idx", "right_rotation_idx"}) {
        const double index = options.number(key);
        require(index >= 0 && index < static_cast<double>(points), "rotation landmark index out of range");
    }
    // The values may be any number, so they are dropped. Reading them here performs the same
    // lookups as the run-time settings do, so a lookup that throws does so during checking.
    for (const char* key : {"target_rotation_radians", "scale_x", "scale_y"}) {
        (void)options.number(key);
    }
    for (const char* key : {"output_width", "output_height"}) {
        require(options.number(key) >= 1, "crop size out of range");
    }
}

// Height and width may differ between input and output, because the crop size is set by the output
// tensor. The matrix need not be constant; another operator may compute it.
void prepare_transform_tensor(Operation& op, const std::vector<Tensor>& tensors) {
    require_counts(op, 2, 2);
    const Image in = image_of(input(op, tensors, 0));
    const Image out = image_of(tensors[op.outputs[0]]);
    require(in.c == out.c, "input and output channels differ");
    require(input(op, tensors, 1).element_count() == 16, "transform is not a 4 x 4 matrix");
}

void prepare_transform_landmarks(Operation& op, const std::vector<Tensor>& tensors) {
    require_counts(op, 2, 2);
    const Tensor& in = input(op, tensors, 0);
    // The last extent is the number of coordinates per point. It becomes a divisor at run time,
    // and accepting only 2 or 3 also rules out zero.
    require(!in.shape.empty() && (in.shape.back() == 2 || in.shape.back() == 3), "landmarks are not 2-D or 3-D");
    require(in.element_count() == tensors[op.outputs[0]].element_count(), "input and output sizes differ");
    require(input(op, tensors, 1).element_count() == 16, "transform is not a 4 x 4 matrix");
}

// Inputs read as integers (paddings, slice bounds, target shapes); every other input is read as floats.
bool is_integer_input(OpKind kind, std::size_t k) {
    switch (kind) {
    case OpKind::Pad:
    case OpKind::Reshape: return k == 1;
    case OpKind::StridedSlice: return k >= 1;
    default: return false;
    }
}

}  // namespace

// Multiplies in size_t so the product does not pass through int. A 10 x 10 output with a 3 x 3
// filter over 16 channels needs 100 * 144 = 14400 floats. Other kinds need none.
std::size_t scratch_elements(const Operation& op, const std::vector<Tensor>& tensors) {
    if (op.kind != OpKind::Conv2D) {
        return 0;
    }
    // Output pixels times the filter's taps, each factor within one tensor's limit.
    const Tensor& out = tensors[static_cast<std::size_t>(op.outputs[0])];
    const Tensor& filter = tensors[static_cast<std::size_t>(op.inputs[1])];
    const std::size_t pixels = static_cast<std::size_t>(out.shape[1]) * static_cast<std::size_t>(out.shape[2]);
    const std::size_t taps = static_cast<std::size_t>(filter.shape[1]) * static_cast<std::size_t>(filter.shape[2]) *
                             static_cast<std::size_t>(filter.shape[3]);
    return pixels * taps;
}

// Entry point for checking one operator. It changes the operation but not the tensors, and an
// exception can leave the operation partly filled in, so it must not be run after a failure.
void prepare_operation(Operation& op, const std::vector<Tensor>& tensors) {
    for (std::size_t k = 0; k < op.inputs.size(); ++k) {
        // Omitted inputs are skipped here; the prepare functions decide which inputs may be
        // missing.
        if (op.inputs[k] >= 0 && !is_integer_input(op.kind, k) &&
            tensors[static_cast<std::size_t>(op.inputs[k])].type == ElementType::Int32) {
            fail("an int32 tensor is used where floats are expected");
        }
    }
    for (int out : op.outputs) {
        // Overwriting a constant would change what later runs read. The sign test comes first
        // because a negative index must not reach the vector.
        require(out >= 0 && !tensors[static_cast<std::size_t>(out)].is_constant, "writes into a constant tensor");
        // Run-time code reads inputs while it writes the output, and padding uses memcpy, which
        // does not allow overlap.
        require(std::find(op.inputs.begin(), op.inputs.end(), out) == op.inputs.end(),
                "reads and writes the same tensor");
    }
    switch (op.kind) {
    case OpKind::Conv2D: prepare_convolution(op, tensors, false); break;
    case OpKind::DepthwiseConv2D: prepare_convolution(op, tensors, true); break;
    case OpKind::MaxPool2D: prepare_max_pool(op, tensors); break;
    case OpKind::Add:
    case OpKind::Mul: prepare_elementwise(op, tensors); break;
    case OpKind::Relu:
    case OpKind::Reshape:
    case OpKind::Dequantize: prepare_same_size(op, tensors); break;
    case OpKind::Prelu: prepare_prelu(op, tensors); break;
    case OpKind::Pad: prepare_pad(op, tensors); break;
    case OpKind::Concatenation: prepare_concatenation(op, tensors); break;
    case OpKind::StridedSlice: prepare_strided_slice(op, tensors); break;
    case OpKind::Landmarks2TransformMatrix: prepare_landmarks_to_matrix(op, tensors); break;
    case OpKind::TransformTensorBilinear: prepare_transform_tensor(op, tensors); break;
    case OpKind::TransformLandmarks: prepare_transform_landmarks(op, tensors); break;
    }
}

}  // namespace tavrin::nn
