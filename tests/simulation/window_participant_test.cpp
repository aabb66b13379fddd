/*
 * Checks a simulated participant that answers with frames of facial features instead of finished
 * scores. Its present method returns the window of frames around a probe's onset, and rest returns
 * idle frames; a TrialResponseEncoder turns a window into named signal components, and
 * session_encoder prepares such an encoder from an idle recording. The tests follow that path from
 * frame timing and flags, through the size of the evoked response, to the levels that make one
 * face recognisable across sessions. Event rates are set to zero where blinks or lost faces would
 * disturb the measurement.
 */
#include "core/error.hpp"
#include "signals/channel_groups.hpp"
#include "signals/trial_response_encoder.hpp"
#include "simulation/window_participant.hpp"
#include "simulation/window_session.hpp"
#include "contracts/feature_layout.hpp"

#include "../inference/test_vocabulary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tavrin;

namespace {

const std::vector<std::string> kWindowWords{"apple", "ape", "bee", "cheese", "eagle", "table", "sea", "we"};

Probe recognition(const std::string& word) { return Probe{"recognition", word, word, std::nullopt, std::nullopt}; }

// The name must exist in FEATURE_NAMES: an unknown one gives the index one past the end, which
// callers would then use to read a frame.
int feature(const std::string& name) {
    return static_cast<int>(std::find(FEATURE_NAMES.begin(), FEATURE_NAMES.end(), name) - FEATURE_NAMES.begin());
}

std::size_t signal_index(const std::string& name) {
    return static_cast<std::size_t>(std::find(SIGNAL_NAMES.begin(), SIGNAL_NAMES.end(), name) - SIGNAL_NAMES.begin());
}

// Mean encoded value of one signal component over `trials` presentations of `probe`, without an
// idle baseline, so the value stays in the channel's own units.
double mean_signal(WindowParticipant& participant, TrialResponseEncoder& encoder, const Probe& probe, const std::string& name,
                   int trials) {
    double total = 0.0;
    int counted = 0;
    for (int i = 0; i < trials; ++i) {
        const auto encoded = encoder.encode(participant.present(probe));
        // Trials that the encoder rejects, or whose component is not finite, stay out of both the
        // sum and the count, so they do not pull the mean toward zero. If none remains the result
        // is NaN, which fails the comparisons made on it.
        if (!encoded || !std::isfinite(encoded->signal[signal_index(name)])) continue;
        total += encoded->signal[signal_index(name)];
        ++counted;
    }
    return counted > 0 ? total / counted : NAN;
}

}  // namespace

TEST(WindowParticipantTest, WindowsAreCutAroundTheOnsetAtTheFramesOwnTimes) {
    WindowParticipantSettings quiet;
    // With the random events off, the windows hold no frames lost to a blink or a missing face,
    // and timing is the only thing under test.
    quiet.face.blink_rate_hz = quiet.face.face_loss_rate_hz = quiet.face.head_motion_rate_hz = 0.0;
    WindowParticipant participant(make_vocabulary(kWindowWords), "bee", 3, quiet);
    std::vector<double> gaps;
    for (int trial = 0; trial < 20; ++trial) {
        const ResponseWindow window = participant.present(recognition("sea"));
        ASSERT_TRUE(window.valid) << ::testing::PrintToString(window.flags);
        EXPECT_EQ(window.series.cols(), FEATURE_COUNT);
        EXPECT_EQ(window.series.rows(), static_cast<Eigen::Index>(window.times.size()));
        // About 30 frames a second over the 0.5 s before and the 2.2 s after the onset.
        EXPECT_NEAR(static_cast<double>(window.times.size()), 2.7 * 30.0, 5.0);
        // Frames come about 33 ms apart, so the first must fall within 50 ms of the window's start
        // and the last within 50 ms of its end.
        EXPECT_GE(window.times.front(), -0.5);
        EXPECT_LT(window.times.front(), -0.45);
        EXPECT_LE(window.times.back(), 2.2);
        EXPECT_GT(window.times.back(), 2.15);
        for (std::size_t k = 1; k < window.times.size(); ++k) gaps.push_back(window.times[k] - window.times[k - 1]);
    }
    // Capture times are jittered, never a fabricated nominal timeline.
    const auto [shortest, longest] = std::minmax_element(gaps.begin(), gaps.end());
    // The nominal gap is 33.3 ms. Some gap must be below 32.3 ms and some above 34.3 ms, while
    // none may shrink to 20 ms.
    EXPECT_LT(*shortest, 1.0 / 30.0 - 0.001);
    EXPECT_GT(*longest, 1.0 / 30.0 + 0.001);
    EXPECT_GT(*shortest, 0.02);
}

TEST(WindowParticipantTest, BlinksFaceLossesAndHeadMovementsMarkTheFrames) {
    WindowParticipantSettings busy;
    // Over the 120 s recorded below, these rates lead to about 60 blinks, 12 face losses and 36
    // head movements, enough to see each kind of flag.
    busy.face.blink_rate_hz = 0.5;
    busy.face.face_loss_rate_hz = 0.1;
    busy.face.head_motion_rate_hz = 0.3;
    WindowParticipant participant(make_vocabulary(kWindowWords), "bee", 5, busy);
    const auto frames = participant.rest(120.0);
    // About 3564 frames are expected, a little under 120 x 30. The assertion is fatal because the
    // shares below divide by this count.
    ASSERT_NEAR(static_cast<double>(frames.size()), 120.0 * 30.0 * 0.99, 60.0);
    int blinks = 0, losses = 0, movements = 0;
    for (const auto& frame : frames) {
        const auto has = [&](const char* flag) { return std::count(frame.flags.begin(), frame.flags.end(), flag) > 0; };
        if (has("face_lost")) {
            ++losses;
            EXPECT_EQ(frame.quality, 0.0);
            EXPECT_TRUE(std::all_of(frame.values.begin(), frame.values.end(), [](float v) { return std::isnan(v); }));
            // A lost face has no values, so the frame must skip the checks below, which would fail
            // on NaN. It is also not counted as a blink or a movement.
            continue;
        }
        if (has("blink_obstruction")) {
            ++blinks;
            // A blink takes away the iris and gaze values while left_ear stays finite, so the
            // frame is only partly missing.
            EXPECT_TRUE(std::isnan(frame.values[static_cast<std::size_t>(feature("iris_size_proxy_left"))]));
            EXPECT_TRUE(std::isnan(frame.values[static_cast<std::size_t>(feature("left_gaze_x"))]));
            EXPECT_TRUE(std::isfinite(frame.values[static_cast<std::size_t>(feature("left_ear"))]));
            EXPECT_LT(frame.quality, 0.81);
        } else {
            EXPECT_TRUE(std::all_of(frame.values.begin(), frame.values.end(), [](float v) { return std::isfinite(v); }));
        }
        movements += has("large_head_movement");
    }
    // Expected shares: blinks 0.5/s x 0.175 s, losses 0.1/s x 0.25 s of the frames.
    EXPECT_NEAR(blinks / static_cast<double>(frames.size()), 0.0875, 0.04);
    EXPECT_NEAR(losses / static_cast<double>(frames.size()), 0.025, 0.02);
    EXPECT_GT(movements, 0);

    WindowParticipantSettings still = busy;
    still.face.blink_rate_hz = still.face.face_loss_rate_hz = still.face.head_motion_rate_hz = 0.0;
    WindowParticipant calm(make_vocabulary(kWindowWords), "bee", 5, still);
    for (const auto& frame : calm.rest(30.0)) EXPECT_TRUE(frame.flags.empty()) << ::testing::PrintToString(frame.flags);
}

// The evoked response sits on the pupil and brow channels, scaled by the probe's relation to the
// target times the effect: it moves the encoded pupil component for the target's own recognition
// probe, in proportion to the effect, and leaves the mouth channels alone.
TEST(WindowParticipantTest, EvokedResponseFollowsRelationTimesEffect) {
    const auto vocabulary = make_vocabulary(kWindowWords);
    // Returns the mean for the target's own word minus the mean for an unrelated word, so whatever
    // both probes share, such as the channel's level, cancels. Each call builds a fresh
    // participant with the same seed and a fresh encoder, so shifts for different effects start
    // from the same random state.
    const auto shift = [&](double effect, const std::string& component) {
        WindowParticipantSettings settings;
        settings.effect = effect;
        WindowParticipant participant(vocabulary, "cheese", 11, settings);
        TrialResponseEncoder encoder;
        EXPECT_EQ(participant.relation(recognition("cheese")), 1.0);
        EXPECT_EQ(participant.relation(recognition("table")), 0.0);
        return mean_signal(participant, encoder, recognition("cheese"), component, 150) -
               mean_signal(participant, encoder, recognition("table"), component, 150);
    };
    const double none = shift(0.0, "pupil_1");
    const double half = shift(0.5, "pupil_1");
    const double full = shift(1.0, "pupil_1");
    // The middle basis shape peaks at 0.85 s, next to the evoked peak at 0.9 s.
    EXPECT_GT(full, 0.0);
    EXPECT_NEAR(half / full, 0.5, 0.15);
    // Without an effect only the sampling noise of 150 trials per probe is left, and it must stay
    // below a fifth of the full shift. The mouth component is held to the same bound at full
    // effect.
    EXPECT_LT(std::abs(none), 0.2 * full);
    EXPECT_LT(std::abs(shift(1.0, "mouth_1")), 0.2 * full);
    EXPECT_GT(shift(1.0, "brow_1"), 0.0);
}

TEST(WindowParticipantTest, IdleRecordingGivesTheEncoderAScale) {
    WindowParticipant participant(make_vocabulary(kWindowWords), "bee", 7);
    const TrialResponseEncoder with = session_encoder(participant, 10);
    // Fatal, because the next lines dereference the baseline. An idle recording of zero seconds
    // leaves the encoder without one.
    ASSERT_TRUE(with.baseline());
    EXPECT_TRUE(with.baseline()->usable);
    EXPECT_NEAR(with.baseline()->seconds, 10.0, 0.2);
    EXPECT_FALSE(session_encoder(participant, 0).baseline());
}

TEST(WindowParticipantTest, RefusesBadSettings) {
    const auto vocabulary = make_vocabulary(kWindowWords);
    EXPECT_THROW(WindowParticipant(vocabulary, "zebra"), Error);
    WindowParticipantSettings negative;
    negative.effect = -0.1;
    EXPECT_THROW(WindowParticipant(vocabulary, "bee", 1, negative), Error);
    WindowParticipantSettings backwards;
    backwards.timing.baseline_max_ms = 400;
    EXPECT_THROW(WindowParticipant(vocabulary, "bee", 1, backwards), InvalidArgument);
}

// Sessions of one simulated person show one face: with a shared identity seed two sessions share
// the channels' levels (their resting means agree across the 189 channels up to drift and noise),
// while a face of another identity does not.
TEST(WindowParticipantTest, AnIdentitySeedKeepsTheFaceAcrossSessions) {
    const auto resting_means = [](std::uint64_t seed, std::optional<std::uint64_t> identity) {
        WindowParticipantSettings settings;
        // Blinks and lost faces put NaN into the frames, and a single NaN would spoil a channel's
        // whole sum, so the events are off.
        settings.face.blink_rate_hz = settings.face.face_loss_rate_hz = settings.face.head_motion_rate_hz = 0.0;
        settings.face.identity_seed = identity;
        WindowParticipant participant(make_vocabulary(kWindowWords), "bee", seed, settings);
        Eigen::ArrayXd means = Eigen::ArrayXd::Zero(FEATURE_COUNT);
        const auto frames = participant.rest(2.0);
        for (const auto& frame : frames) means += Eigen::Map<const Eigen::ArrayXf>(frame.values.data(), FEATURE_COUNT).cast<double>();
        return Eigen::ArrayXd(means / static_cast<double>(frames.size()));
    };
    const auto correlation = [](const Eigen::ArrayXd& a, const Eigen::ArrayXd& b) {
        // Subtracting the means first compares only the pattern across channels: 1 for equal
        // patterns and near 0 for unrelated ones, whatever the common offset or scale.
        const Eigen::ArrayXd x = a - a.mean(), y = b - b.mean();
        return (x * y).sum() / std::sqrt((x * x).sum() * (y * y).sum());
    };
    const Eigen::ArrayXd first = resting_means(11, 7);
    EXPECT_GT(correlation(first, resting_means(12, 7)), 0.8);
    EXPECT_LT(std::abs(correlation(first, resting_means(12, 8))), 0.3);
    // With no identity seed the face varies with the session seed, so sessions 11 and 12 must look
    // like two different people.
    EXPECT_LT(std::abs(correlation(resting_means(11, std::nullopt), resting_means(12, std::nullopt))), 0.3);
}
