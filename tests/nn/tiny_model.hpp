#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::nn::testing {

// A tensor of a hand-made model: a shape, an element type (0 float32, 1 float16, 2 int32), and
// either no data (an activation) or the little-endian bytes of its constant values.
struct TinyTensor {
    std::string name;
    std::vector<int> shape;
    int type = 0;
    std::vector<std::uint8_t> data;
};

// One operator: a builtin code of the model format (or 32 with a custom name), its tensors, its
// builtin options as (field id, 32-bit value) pairs, and raw custom options.
struct TinyOperator {
    int builtin_code = 0;
    std::string custom_name;
    int version = 1;
    std::vector<int> inputs;
    std::vector<int> outputs;
    std::vector<std::pair<int, std::int32_t>> options;
    std::vector<std::uint8_t> custom_options;
};

struct TinyModel {
    std::vector<TinyTensor> tensors;
    std::vector<TinyOperator> operators;
    std::vector<int> inputs;
    std::vector<int> outputs;
    // Tensor-table slots of the graph; empty means one slot per tensor in order. Repeating an
    // index lists the same table twice.
    std::vector<int> tensor_slots;
};

// The model as the bytes of a TFLite flatbuffer, small enough to read in a test or seed a fuzzer.
std::vector<std::uint8_t> tiny_model_bytes(const TinyModel& model);

// Constant data helpers.
std::vector<std::uint8_t> int32_data(const std::vector<std::int32_t>& values);
std::vector<std::uint8_t> float_data(const std::vector<float>& values);

}  // namespace tavrin::nn::testing
