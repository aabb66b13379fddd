#pragma once

#include "contracts/matrix.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

// The samples around one presentation onset.
struct ResponseWindow {
    std::int64_t onset_ns = 0;
    std::vector<double> times;        // seconds relative to the onset
    MatrixXfR series;                 // one row per sample, one column per feature
    std::vector<float> baseline;      // one entry per feature
    std::vector<float> vector;        // fixed-length summary of the window
    double quality = 0.0;
    bool valid = false;
    std::vector<std::string> flags;   // sorted, unique: why the window is weak or invalid
};

}  // namespace tavrin
