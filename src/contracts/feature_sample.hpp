#pragma once

#include "contracts/matrix.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// One processed camera frame: the facial feature values (NaN where the frame did not allow a
// measurement), their quality and the conditions met on the frame.
struct FeatureSample {
    std::int64_t capture_ns = 0;
    std::int64_t processed_ns = 0;
    std::vector<float> values;
    double quality = 0.0;
    std::vector<std::string> flags;         // sorted, unique
    std::optional<MatrixXfR> landmarks;     // one row per landmark
    Json diagnostics = Json::object();     // numbers, texts and nested maps for display
};

}  // namespace tavrin
