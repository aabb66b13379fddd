// Face model files: refused with a sentence at load, or run on zeroed inputs without reading or
// writing outside a tensor.
#include "core/error.hpp"
#include "nn/model.hpp"

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        tavrin::nn::Model model = tavrin::nn::Model::from_bytes(std::vector<std::uint8_t>(data, data + size));
        for (std::size_t k = 0; k < model.input_count(); ++k) {
            auto& values = model.input(k).values;
            std::fill(values.begin(), values.end(), 0.0f);
        }
        model.invoke();
    } catch (const tavrin::Error&) {
    }
    return 0;
}
