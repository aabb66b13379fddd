#pragma once

// A known-target session with response windows whose summary vectors are planted, so a test can
// tell which block and channel an analysis read.

#include "contracts/feature_layout.hpp"
#include "contracts/response_window.hpp"
#include "storage/research_store.hpp"

#include <string>

namespace tavrin::testing {

// The planted value of summary block `block` (0 mean, 1 std, 2 peak, 3 slope) of feature `feature`
// in the window of trial `trial`: distinct for every block, feature and trial.
inline float planted_value(int block, int feature, int trial) {
    return static_cast<float>(1000 * block + feature) + 0.5f * static_cast<float>(trial * trial);
}

inline ResponseWindow planted_window(int trial, double quality) {
    ResponseWindow window;
    window.onset_ns = 1'000'000'000LL * (trial + 1);
    window.times = {-0.1, 0.0, 0.1};
    window.series = MatrixXfR::Zero(3, FEATURE_COUNT);
    window.baseline.assign(FEATURE_COUNT, 0.0f);
    window.vector.resize(4 * FEATURE_COUNT);
    for (int block = 0; block < 4; ++block) {
        for (int feature = 0; feature < FEATURE_COUNT; ++feature) {
            window.vector[static_cast<std::size_t>(block * FEATURE_COUNT + feature)] = planted_value(block, feature, trial);
        }
    }
    window.quality = quality;
    window.valid = true;
    return window;
}

// A labelled session of `trials` windows: even trials are recognition probes (label set), odd
// ones semantic probes (semantic_label set); probe values grow one character per trial.
inline std::string labelled_session(ResearchStore& store, const std::string& participant, int trials,
                                    const std::string& mode = "calibration") {
    const std::string id = store.create_session(participant, mode, false, Json{{"candidate_count", 100}});
    for (int trial = 0; trial < trials; ++trial) {
        const bool recognition = trial % 2 == 0;
        store.append_event(id, "trial",
                           {{"trial_index", trial},
                            {"probe", {{"kind", recognition ? "word" : "related"}, {"value", std::string(trial + 1, 'a')}}},
                            {"entropy", 9.0 - 0.1 * trial}});
        const Json labels = {{"label", recognition ? Json(trial % 4 == 0 ? 1 : 0) : Json()},
                             {"semantic_label", recognition ? Json() : Json(0.1 * trial)},
                             {"letter_label", nullptr}};
        store.save_window(id, trial, planted_window(trial, 0.5 + 0.01 * trial), labels);
    }
    return id;
}

}  // namespace tavrin::testing
