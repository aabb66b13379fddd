#pragma once

#include "contracts/matrix.hpp"
#include "contracts/response_window.hpp"
#include "signals/window_builder.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

// The samples selected for one window, copied out of the buffer (rows in capture order).
struct WindowCut {
    std::vector<std::int64_t> capture_ns;
    std::vector<double> quality;
    std::vector<std::vector<std::string>> flags;
    MatrixXfR values;
};

// Sample flags that make a sample unusable whatever its quality.
extern const std::vector<std::string> HARD_SAMPLE_FLAGS;

// Turns a cut into a window: validity and flags, pre-onset baseline, baseline-subtracted series,
// summary vector and quality. Pure function of its arguments; runs outside the builder's lock.
ResponseWindow assemble_window(WindowCut cut, std::int64_t onset_ns, double baseline_ms, double response_ms,
                               const WindowBuilderSettings& settings);

}  // namespace tavrin
