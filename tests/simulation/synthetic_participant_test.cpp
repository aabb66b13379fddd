/*
 * Checks the scores that simulated respondents give to single probes. A SyntheticParticipant is
 * built from a vocabulary, a target word, a seed, three channel strengths and a noise level, and
 * its respond method scores a probe by how it relates to the target. A NoiseRespondent takes only
 * a seed, so its scores carry nothing about a target. Draws advance a respondent's random state,
 * so comparing two participants needs the same probes in the same order.
 */
#include "core/error.hpp"
#include "simulation/synthetic_participant.hpp"

#include "../inference/test_vocabulary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace tavrin;

namespace {

const std::vector<std::string> kWords{"apple", "ape", "bee", "cheese", "eagle", "table", "sea", "we"};

Probe probe_of(const std::string& kind, const std::string& value) { return Probe{kind, value, value, std::nullopt, std::nullopt}; }

// How many of `draws` responses to the probe score above one half on the chosen field.
int yes_count(SyntheticParticipant& participant, const Probe& probe, double ResponseEstimate::*field, int draws = 200) {
    // The member pointer picks the channel. The comparison is strict, so an uninformative 0.5
    // counts as no.
    int yes = 0;
    for (int i = 0; i < draws; ++i) yes += participant.respond(probe).*field > 0.5;
    return yes;
}

}  // namespace

TEST(SyntheticParticipantTest, RefusesUnknownTargetsAndBadChannels) {
    const auto vocabulary = make_vocabulary(kWords);
    // ADD_FAILURE records the missing exception without throwing, so the catch block does not see
    // it and the later cases still run.
    auto fails_with = [&](const std::function<void()>& build, const std::string& message) {
        try {
            build();
            ADD_FAILURE() << "no failure for " << message;
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), message);
        }
    };
    fails_with([&] { SyntheticParticipant(vocabulary, "zebra"); }, "Synthetic target must be in vocabulary");
    const std::string bad = "Noise must be positive and channel strength nonnegative";
    fails_with([&] { SyntheticParticipant(vocabulary, "bee", 1, {0.8, 0.8, 0.8, 0.0}); }, bad);
    // NaN compares false with every number, so a plain check for noise at or below zero would let
    // it pass.
    fails_with([&] { SyntheticParticipant(vocabulary, "bee", 1, {0.8, 0.8, 0.8, NAN}); }, bad);
    fails_with([&] { SyntheticParticipant(vocabulary, "bee", 1, {-0.1, 0.8, 0.8, 0.2}); }, bad);
    fails_with([&] { SyntheticParticipant(vocabulary, "bee", 1, {0.8, 0.8, INFINITY, 0.2}); }, bad);
    // Padding and capitals in the target are accepted, and so are zero strengths; the noise must
    // stay above zero.
    EXPECT_NO_THROW(SyntheticParticipant(vocabulary, "  BEE ", 1, {0.0, 0.0, 0.0, 0.2}));
}

TEST(SyntheticParticipantTest, AnswersOnTheProbesChannelFromItsRelationToTheTarget) {
    const auto vocabulary = make_vocabulary(kWords);
    SyntheticParticipant participant(vocabulary, "cheese", 7);

    const ResponseEstimate yes = participant.respond(probe_of("finalist", "cheese"));
    EXPECT_EQ(yes.semantic_score, 0.5);
    EXPECT_EQ(yes.letter_score, 0.5);
    EXPECT_EQ(yes.quality, 1.0);
    EXPECT_EQ(yes.uncertainty, 0.0);
    EXPECT_TRUE(yes.calibrated);

    // Strength 0.8 and noise 0.2: the logistic argument is about 40 x, so a yes scores 0.99 almost always.
    int saturated = 0;
    // A logistic value reaches 0.99 at an argument of ln 99, about 4.6, so x need only exceed
    // about 0.115. Scores stop at exactly 0.99, which is why equality can be tested.
    for (int i = 0; i < 200; ++i) saturated += participant.respond(probe_of("finalist", "cheese")).recognition_score == 0.99;
    EXPECT_GE(saturated, 195);
    EXPECT_EQ(yes_count(participant, probe_of("word", "bee"), &ResponseEstimate::recognition_score), 0);
    EXPECT_EQ(yes_count(participant, probe_of("letter", "h"), &ResponseEstimate::letter_score), 200);
    EXPECT_EQ(yes_count(participant, probe_of("first", "b"), &ResponseEstimate::letter_score), 0);

    // A neutral probe relates 0.5 to every word: a random answer on the semantic score.
    const int neutral_yes = yes_count(participant, probe_of("neutral", "\xc2\xb7"), &ResponseEstimate::semantic_score, 400);
    EXPECT_GT(neutral_yes, 150);
    EXPECT_LT(neutral_yes, 250);
    const ResponseEstimate neutral = participant.respond(probe_of("neutral", "\xc2\xb7"));
    EXPECT_EQ(neutral.recognition_score, 0.5);
    EXPECT_EQ(neutral.letter_score, 0.5);
}

TEST(SyntheticParticipantTest, ZeroStrengthChannelIsUninformativeAndSeedsReproduce) {
    const auto vocabulary = make_vocabulary(kWords);
    // The third strength drives the letter channel. At zero the noise has nothing to act on, so
    // the score is exactly 0.5 on each draw.
    SyntheticParticipant silent_letters(vocabulary, "table", 3, {0.8, 0.8, 0.0, 0.3});
    for (int i = 0; i < 20; ++i) EXPECT_EQ(silent_letters.respond(probe_of("letter", "t")).letter_score, 0.5);

    // Weak strengths and strong noise keep scores off the 0.99 limit more often; at that limit
    // different seeds would give equal values.
    SyntheticParticipant first(vocabulary, "table", 11, {0.3, 0.3, 0.3, 0.5});
    SyntheticParticipant second(vocabulary, "table", 11, {0.3, 0.3, 0.3, 0.5});
    SyntheticParticipant other(vocabulary, "table", 12, {0.3, 0.3, 0.3, 0.5});
    bool any_difference = false;
    for (const auto& probe : {probe_of("letter", "t"), probe_of("finalist", "sea"), probe_of("semantic", "eagle")}) {
        for (int i = 0; i < 10; ++i) {
            const ResponseEstimate a = first.respond(probe), b = second.respond(probe), c = other.respond(probe);
            EXPECT_EQ(a, b);
            // Different seeds may agree on single draws, so one difference among the 30 is enough.
            any_difference |= !(a == c);
        }
    }
    EXPECT_TRUE(any_difference);
}

TEST(NoiseRespondentTest, SameDrawOnEveryChannelAroundOneHalf) {
    NoiseRespondent noise(5);
    double sum = 0.0;
    for (int i = 0; i < 500; ++i) {
        const ResponseEstimate estimate = noise.respond(probe_of("letter", "a"));
        EXPECT_EQ(estimate.recognition_score, estimate.letter_score);
        EXPECT_EQ(estimate.semantic_score, estimate.letter_score);
        EXPECT_GE(estimate.letter_score, 0.01);
        EXPECT_LE(estimate.letter_score, 0.99);
        EXPECT_TRUE(estimate.calibrated);
        sum += estimate.letter_score;
    }
    // No score lies more than 0.49 from one half, so the mean of 500 independent draws has a
    // standard deviation of at most about 0.022.
    EXPECT_NEAR(sum / 500.0, 0.5, 0.03);
}
