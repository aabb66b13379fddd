#include "research/metrics.hpp"
#include "semantics/vocabulary.hpp"
#include "simulation/simulation_batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace tavrin;

namespace {

// Under a sanitizer a session runs 10 to 50 times slower. There a few sessions on the same two
// threads exercise the same code, and only a reported word fails; the rate's bound over 200
// sessions is checked by every uninstrumented build.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif
constexpr int kNoiseSessions = kInstrumented ? 6 : 200;

int count_of(const std::vector<SimulatedSession>& summaries, SessionOutcome outcome) {
    return static_cast<int>(std::count_if(summaries.begin(), summaries.end(), [&](const SimulatedSession& s) { return s.outcome == outcome; }));
}

// Runs `sessions` full-budget field sessions that carry no response and checks that the upper
// 95 % Wilson bound of the false-word rate stays at or below 3 %.
void expect_noise_rarely_yields_a_word(const SimulationSettings& base, const char* name) {
    constexpr int sessions = kNoiseSessions;
    const auto vocabulary = std::shared_ptr<const Vocabulary>(Vocabulary::load()->subset(512));
    const auto summaries = run_batch(vocabulary, base, sessions, 2);
    ASSERT_EQ(summaries.size(), static_cast<std::size_t>(sessions));
    const int false_words = count_of(summaries, SessionOutcome::false_word);
    std::cout << name << " noise sessions: " << sessions << ", false words: " << false_words
              << ", hits: " << count_of(summaries, SessionOutcome::hit) << "\n";
    if (kInstrumented) {
        EXPECT_EQ(false_words, 0);
        return;
    }
    const auto interval = wilson_interval(false_words, sessions);
    ASSERT_TRUE(interval);
    EXPECT_LE((*interval)[1], 0.03) << false_words << " false words";
}

}  // namespace

// Scores that ignore the target must almost never produce a reported word.
TEST(FieldNoiseBatchTest, PureNoiseRarelyYieldsAWord) {
    SimulationSettings base;
    base.strategy = "field";
    base.responder = Responder::pure_noise;
    base.seed = 1000;
    base.max_probes = 160;
    expect_noise_rarely_yields_a_word(base, "one-number");
}

// The same at window level: a synthetic face with no evoked response, its windows cut, encoded
// and read as in a camera session.
TEST(FieldNoiseBatchTest, NoiseWindowsRarelyYieldAWord) {
    SimulationSettings base;
    base.strategy = "field";
    base.responder = Responder::window_participant;
    base.window.participant.effect = 0.0;
    base.seed = 5000;
    base.max_probes = 160;
    expect_noise_rarely_yields_a_word(base, "window");
}
