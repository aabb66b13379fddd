#pragma once

#include "contracts/feature_sample.hpp"
#include "contracts/response_window.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrin::testing {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;

FeatureSample make_sample(std::int64_t capture_ns, int feature_count, float value = 0.0F, double quality = 1.0,
                          std::vector<std::string> flags = {});

// Index of a feature name in FEATURE_NAMES; fails the test when it is not there.
int feature_index(const std::string& name);

// A window over the full feature layout with the given times (seconds from onset), all values 0,
// valid, quality 1; `fill(column, time)` sets chosen columns.
ResponseWindow make_window(const std::vector<double>& times,
                           const std::function<void(int column, double time, float& value)>& fill = {});

// `before` times over the 0.5 s before onset and `after` times from 0 to about 1.5 s, jittered
// around an even step so that no timeline is regular; the first after-onset time is exactly 0.
std::vector<double> jittered_times(int before, int after, unsigned seed);

}  // namespace tavrin::testing
