#pragma once

#include "nn/operation.hpp"
#include "nn/tensor.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::nn {

// A float32 graph read from a TFLite flatbuffer, limited to the operators the face models use
// (see `supported_operator_names`). Reading refuses any other operator, element type or a
// malformed file with a tavrin::Error; once read, `invoke` runs without further checks.
// Not thread-safe: one model object per thread.
class Model {
public:
    // Reads a model file; the error sentence names the file.
    static Model load(const std::filesystem::path& path);
    static Model from_bytes(std::vector<std::uint8_t> bytes);

    std::size_t input_count() const { return inputs_.size(); }
    std::size_t output_count() const { return outputs_.size(); }
    Tensor& input(std::size_t k) { return tensors_[static_cast<std::size_t>(inputs_.at(k))]; }
    const Tensor& output(std::size_t k) const { return tensors_[static_cast<std::size_t>(outputs_.at(k))]; }
    // A tensor by name; throws tavrin::Error when the graph has none of that name.
    const Tensor& tensor(const std::string& name) const;
    const std::vector<Operation>& operations() const { return operations_; }

    void invoke();

    static std::vector<std::string> supported_operator_names();

private:
    Model() = default;
    void read(std::vector<std::uint8_t> bytes);

    std::vector<Tensor> tensors_;
    std::vector<Operation> operations_;
    std::vector<int> inputs_;
    std::vector<int> outputs_;
    std::vector<float> scratch_;
};

}  // namespace tavrin::nn
