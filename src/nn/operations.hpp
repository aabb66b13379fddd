#pragma once

#include "nn/operation.hpp"
#include "nn/tensor.hpp"

#include <vector>

namespace tavrin::nn {

const char* op_kind_name(OpKind kind);

// Checks an operator against its tensors (counts, kinds, shapes, constant inputs, options) and
// works out its run-time geometry. Throws tavrin::Error with the reason; after it succeeds,
// `run_operation` cannot read or write outside any tensor.
void prepare_operation(Operation& op, const std::vector<Tensor>& tensors);

// Elements of the working buffer `run_operation` needs for a prepared operator (a convolution
// unfolds its input into it; other operators need none).
std::size_t scratch_elements(const Operation& op, const std::vector<Tensor>& tensors);

void run_operation(const Operation& op, std::vector<Tensor>& tensors, std::vector<float>& scratch);

}  // namespace tavrin::nn
