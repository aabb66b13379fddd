#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::nn {

// Element types of the model format that this runtime accepts.
enum class ElementType : std::int8_t { Float32 = 0, Float16 = 1, Int32 = 2 };

// One tensor of the graph. Float16 constants are widened to float32 when the model is read, so
// every float tensor holds its values in `values`; int32 constants (shapes, paddings, slice
// bounds) live in `integers`.
struct Tensor {
    std::string name;
    std::vector<int> shape;
    ElementType type = ElementType::Float32;
    bool is_constant = false;
    std::vector<float> values;
    std::vector<std::int32_t> integers;

    std::size_t element_count() const {
        std::size_t count = 1;
        for (int extent : shape) {
            count *= static_cast<std::size_t>(extent);
        }
        return count;
    }
};

}  // namespace tavrin::nn
