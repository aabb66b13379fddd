#pragma once

#include "contracts/response_window.hpp"
#include "core/json.hpp"
#include "signals/idle_baseline.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

inline constexpr std::string_view TRIAL_ENCODING_VERSION = "trial-response-1";

// An accepted trial's response, ready for the field decoder.
struct EncodedTrial {
    std::vector<double> signal;    // 24 values, NaN where missing
    std::vector<double> nuisance;  // 12 values, missing values as 0
    double quality = 0.0;
    std::vector<std::string> flags;
};

// Reduces each trial's window to a short response vector without any trained model; belongs to
// one search session and only counts what it encodes and rejects.
class TrialResponseEncoder {
public:
    static constexpr std::string_view version = TRIAL_ENCODING_VERSION;

    explicit TrialResponseEncoder(double min_quality = 0.4, std::optional<IdleBaseline> baseline = std::nullopt);

    // None when the window is invalid or its encoded quality is below min_quality.
    std::optional<EncodedTrial> encode(const ResponseWindow& window);

    Json report() const;

    static const std::vector<std::string>& signal_names();
    static const std::vector<std::string>& nuisance_names();
    double min_quality() const { return min_quality_; }
    const std::optional<IdleBaseline>& baseline() const { return baseline_; }
    int encoded() const { return encoded_; }
    int rejected() const { return rejected_; }

private:
    double min_quality_ = 0.4;
    std::optional<IdleBaseline> baseline_;
    int encoded_ = 0;
    int rejected_ = 0;
};

}  // namespace tavrin
