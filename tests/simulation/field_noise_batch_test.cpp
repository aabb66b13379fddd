#include "semantics/vocabulary.hpp"
#include "simulation/simulation_batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace tavrin;

namespace {

// Upper end of the 95 % Wilson score interval of `count` successes in `total` trials.
double wilson_upper(int count, int total) {
    const double z = 1.959963984540054;
    const double n = total;
    const double p = count / n;
    const double centre = p + z * z / (2.0 * n);
    const double half = z * std::sqrt(p * (1.0 - p) / n + z * z / (4.0 * n * n));
    return (centre + half) / (1.0 + z * z / n);
}

}  // namespace

// Scores that ignore the target must almost never produce a reported word: over 200 full-budget
// field sessions the false-word rate's upper 95 % Wilson bound stays at or below 3 %.
TEST(FieldNoiseBatchTest, PureNoiseRarelyYieldsAWord) {
    const auto vocabulary = std::shared_ptr<const Vocabulary>(Vocabulary::load()->subset(512));
    SimulationSettings base;
    base.strategy = "field";
    base.responder = Responder::pure_noise;
    base.seed = 1000;
    base.max_probes = 160;
    const auto summaries = run_batch(vocabulary, base, 200, 2);
    ASSERT_EQ(summaries.size(), 200u);
    const int false_words = static_cast<int>(std::count_if(summaries.begin(), summaries.end(), [](const SessionSummary& summary) {
        return summary.outcome == SessionOutcome::false_word;
    }));
    const int hits = static_cast<int>(std::count_if(summaries.begin(), summaries.end(), [](const SessionSummary& summary) {
        return summary.outcome == SessionOutcome::hit;
    }));
    std::cout << "field noise sessions: 200, false words: " << false_words << ", hits: " << hits << "\n";
    EXPECT_LE(wilson_upper(false_words, 200), 0.03) << false_words << " false words";
}
