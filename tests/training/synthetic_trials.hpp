/*
 * Builds labelled trials in memory for training tests, with classes far enough apart to be
 * separated easily: the two levels are −2 and +2 against a noise of 0.2. One function supplies
 * session names and the other turns each name into a run of trials, so a caller controls the
 * overlap between two data sets through the names and their noise through the seed.
 */
#pragma once

#include "core/random.hpp"
#include "training/training_trial.hpp"

#include <string>
#include <vector>

namespace tavrin::testing {

// Trial i of each session has label i mod 2 and a 16 × 3 series of normal noise (sd 0.2)
// shifted by (2 · label − 1) · 2, with the series' column means as its vector: the offline
// self-test's training fixture.
inline std::vector<TrainingTrial> synthetic_sessions(const std::vector<std::string>& sessions, int trials_per_session,
                                                     const std::string& participant, std::uint64_t seed = 48,
                                                     int samples = 16) {
    // One generator runs through all the sessions, so a trial's noise depends on its position in
    // the whole sequence as well as on the seed.
    Random rng(seed);
    std::vector<TrainingTrial> trials;
    for (const auto& session : sessions) {
        for (int i = 0; i < trials_per_session; ++i) {
            TrainingTrial trial;
            trial.session_id = session;
            trial.trial_id = std::to_string(i);
            const double label = i % 2;
            trial.label = label;
            trial.series.resize(samples, 3);
            for (int r = 0; r < samples; ++r) {
                for (int c = 0; c < 3; ++c) trial.series(r, c) = static_cast<float>(rng.normal(0.0, 0.2) + (2.0 * label - 1.0) * 2.0);
            }
            const Eigen::VectorXf means = trial.series.colwise().mean();
            trial.vector.assign(means.data(), means.data() + means.size());
            std::vector<double> times(static_cast<std::size_t>(samples));
            // Times run evenly from −0.5 to 1.5; with 16 samples the step is 2/15. A single sample
            // is set to 0.0, since the formula would divide zero by zero.
            for (int r = 0; r < samples; ++r) times[static_cast<std::size_t>(r)] = samples == 1 ? 0.0 : -0.5 + 2.0 * r / (samples - 1);
            trial.times = times;
            trial.participant_id = participant;
            trials.push_back(std::move(trial));
        }
    }
    return trials;
}

inline std::vector<std::string> session_names(int first, int count) {
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i) names.push_back("synthetic-" + std::to_string(i));
    return names;
}

}  // namespace tavrin::testing
