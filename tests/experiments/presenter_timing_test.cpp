// Runs under offscreen in the suite and again under Xvfb (xcb): the same trials on a real X server.
#include "experiments/calibration_plan.hpp"
#include "experiments/stimulus_presenter.hpp"
#include "experiments/trial_phases.hpp"
#include "session_fixtures.hpp"
#include "support/presenter_autopilot.hpp"

#include <QFont>
#include <QFontInfo>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Protocol durations are in milliseconds and recorded times in nanoseconds; durations are scaled
// up so that comparisons lose no precision.
constexpr std::int64_t kNsPerMs = 1'000'000;

// Runs one trial to its end and returns the timing map.
Json run_trial(StimulusPresenter& presenter, const Probe& probe, int count = 1, int total = 5) {
    // The spy is connected before present so that the end of the trial cannot be missed. No key is
    // pressed here: with a self-paced instruction the caller must keep something alive that
    // continues it, such as the autopilot.
    QSignalSpy done(&presenter, &StimulusPresenter::trial_done);
    presenter.present(probe, count, total);
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.count() > 0; }, 60000)) << "the trial never finished";
    // After a timeout this returns a null Json instead of taking from an empty list, so a caller
    // can test is_object before indexing.
    return done.isEmpty() ? Json() : done.takeFirst().at(0).value<Json>();
}

// The protocol is kept as raw fields and is validated by from_dict inside the test; the name
// becomes the suffix of the test's name.
struct TimingCase {
    const char* name;
    Json protocol;
    Probe probe;
};

class PresenterTiming : public ::testing::TestWithParam<TimingCase> {};

// Plays two trials and checks each record against an independently computed phase list. Durations
// are checked from below only, since a busy machine may paint late but a phase must not be cut
// short.
TEST_P(PresenterTiming, PhasesRunFromTheirFirstPaintAndNeverEndEarly) {
    const Protocol protocol = Protocol::from_dict(GetParam().protocol);
    const Probe& probe = GetParam().probe;
    StimulusPresenter presenter(protocol);
    PresenterAutopilot autopilot(presenter);
    // Replays the presenter's own jitter, which is seeded with the protocol seed plus 31. It lives
    // outside the loop because the second trial continues the sequence; one more or one fewer call
    // of trial_phases would put the two out of step.
    Random expected_jitter(static_cast<std::uint64_t>(protocol.integer("seed")) + 31);

    for (int trial = 0; trial < 2; ++trial) {
        const Json timing = run_trial(presenter, probe, trial + 1);
        const auto expected = trial_phases(protocol, probe, expected_jitter);
        ASSERT_TRUE(timing.is_object());
        const Json& phases = timing["phases"];
        // Must be fatal, because the loop indexes both lists with the same i.
        ASSERT_EQ(phases.size(), expected.size());
        EXPECT_EQ(timing["clock"], PRESENTATION_CLOCK);
        EXPECT_EQ(timing["onset_method"], "GUI paint submission; physical display delay unmeasured");
        // Records name the family actually used, which differs from the protocol's font when that
        // is not installed, so the expectation is resolved the same way.
        const QString resolved = QFontInfo(QFont(QString::fromStdString(protocol.text("font")))).family();
        for (std::size_t i = 0; i < phases.size(); ++i) {
            const Json& record = phases[i];
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(record["phase"], expected[i].name);
            EXPECT_EQ(record["requested_duration_ms"], expected[i].duration_ms ? Json(*expected[i].duration_ms) : Json(nullptr));
            EXPECT_EQ(record["font"], resolved.toStdString());
            EXPECT_EQ(record["background"], protocol.text("background"));
            // Only the first phase, the instruction, carries the mode; the others hold null.
            EXPECT_EQ(record["instruction_mode"], i == 0 ? Json(protocol.text("instruction_mode")) : Json(nullptr));
            EXPECT_LE(record["requested_ns"].get<std::int64_t>(), record["paint_ns"].get<std::int64_t>());
            // The phase lasted its full duration from its own first paint.
            const std::int64_t end_ns = i + 1 < phases.size() ? phases[i + 1]["paint_ns"].get<std::int64_t>()
                                                              : timing["finished_ns"].get<std::int64_t>();
            // A phase ends when the next one is painted, or at finished_ns for the last. A 200 ms
            // baseline thus needs the next paint at least 200,000,000 ns after its own.
            if (expected[i].duration_ms) {
                EXPECT_GE(end_ns - record["paint_ns"].get<std::int64_t>(), *expected[i].duration_ms * kNsPerMs);
            } else {
                // A self-paced phase has no duration to check, but the next paint must not come
                // before the participant continued.
                EXPECT_GE(end_ns, record["continued_ns"].get<std::int64_t>());
            }
        }
        EXPECT_EQ(phases[0]["font_size_pt"], 26.0);
        // Index 3 is the probe, after instruction, fixation and baseline; the trial's onset is
        // that paint and not the moment it was requested.
        EXPECT_EQ(timing["onset_ns"], phases[3]["paint_ns"]);
        EXPECT_EQ(presenter.phase(), "processing");
    }
}

Probe word_probe() { return Probe{"word", "GARDEN", "garden", std::nullopt, std::nullopt}; }

// The first case has real ranges, 200 to 260 and 0 to 40 ms, so matching durations depend on the
// replayed jitter. The second fixes both ranges and includes phases of 0 ms, which must still be
// painted and recorded. The closing lambda names the tests, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Protocols, PresenterTiming,
    ::testing::Values(
        TimingCase{"self_paced",
                   {{"instruction_mode", "self_paced"}, {"fixation_ms", 120}, {"baseline_min_ms", 200}, {"baseline_max_ms", 260},
                    {"probe_ms", 100}, {"response_ms", 300}, {"isi_min_ms", 0}, {"isi_max_ms", 40}},
                   word_probe()},
        // A response as long as the probe leaves a response phase of 0 ms.
        TimingCase{"automatic",
                   {{"instruction_mode", "automatic"}, {"instruction_min_ms", 0}, {"instruction_words_per_minute", 60000},
                    {"fixation_ms", 0}, {"baseline_min_ms", 200}, {"baseline_max_ms", 200}, {"probe_ms", 300},
                    {"response_ms", 300}, {"isi_min_ms", 30}, {"isi_max_ms", 30}, {"seed", 11}},
                   Probe{"letter", "E", "e", std::nullopt, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PresenterJitter, DrawsReachBothBoundsAndRepeatAcrossPresenters) {
    const Protocol protocol = Protocol::from_dict({{"baseline_min_ms", 500}, {"baseline_max_ms", 502}, {"isi_min_ms", 0},
                                                   {"isi_max_ms", 2}, {"seed", 5}});
    // The same seed rule as in the presenter, here 36. Being fixed, it makes the 60 draws below
    // repeat on every run.
    Random jitter(5 + 31);
    std::set<int> baselines;
    std::set<int> intervals;
    for (int i = 0; i < 60; ++i) {
        const auto phases = trial_phases(protocol, word_probe(), jitter);
        // Index 2 is the baseline and 5 the interval after the response. Both always have a
        // duration, so the optional may be dereferenced; that of a self-paced instruction may not.
        baselines.insert(*phases[2].duration_ms);
        intervals.insert(*phases[5].duration_ms);
    }
    // Equality of the sets shows both that the bounds are inclusive and that nothing falls outside
    // them.
    EXPECT_EQ(baselines, (std::set<int>{500, 501, 502}));
    EXPECT_EQ(intervals, (std::set<int>{0, 1, 2}));

    // Two presenters of one protocol show the same jitter sequence.
    const Protocol quick = fixtures::camera_protocol({{"baseline_max_ms", 400}, {"isi_max_ms", 200}, {"seed", 5}});
    std::vector<Json> sequences;
    for (int presenter_number = 0; presenter_number < 2; ++presenter_number) {
        // A new presenter per round starts the jitter afresh, while the three trials within a
        // round advance it.
        StimulusPresenter presenter(quick);
        PresenterAutopilot autopilot(presenter);
        Json durations = Json::array();
        for (int trial = 0; trial < 3; ++trial) {
            const Json timing = run_trial(presenter, word_probe());
            durations.push_back({timing["phases"][2]["requested_duration_ms"], timing["phases"][5]["requested_duration_ms"]});
        }
        sequences.push_back(durations);
    }
    EXPECT_EQ(sequences[0], sequences[1]);
}

TEST(PresenterTimer, EarlyExpiryReArmsForTheRestOfThePhase) {
    // Long enough that the forced expiry below falls well before the deadline.
    const Protocol protocol = fixtures::camera_protocol({{"fixation_ms", 1500}});
    StimulusPresenter presenter(protocol);
    PresenterAutopilot autopilot(presenter);
    // Found by object name, so renaming the timer in the presenter breaks this lookup.
    auto* timer = presenter.findChild<QTimer*>(QStringLiteral("phase_timer"));
    ASSERT_NE(timer, nullptr);
    presenter.present(word_probe(), 1, 5);
    // Two records mean that instruction and fixation have been painted, so the fixation deadline
    // counts from a known time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.timeline().size() == 2; }, 30000));
    ASSERT_EQ(presenter.phase(), "fixation");
    const std::int64_t paint_ns = presenter.timeline().back()["paint_ns"].get<std::int64_t>();
    // Delivered long before the deadline: the phase goes on and the timer waits out the rest.
    QMetaObject::invokeMethod(&presenter, "phase_timer_expired");
    // Rounds up to whole milliseconds: 1,499,200,001 ns left becomes 1500 ms. It is read after the
    // timer was re-armed, when less time remains, so the interval must be at least this long.
    const std::int64_t remaining_ms = (paint_ns + 1500 * kNsPerMs - monotonic_ns() + kNsPerMs - 1) / kNsPerMs;
    EXPECT_EQ(presenter.phase(), "fixation");
    EXPECT_TRUE(timer->isActive());
    EXPECT_GE(timer->interval(), 1);
    EXPECT_GE(timer->interval(), remaining_ms);
    EXPECT_LE(timer->interval(), 1500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.timeline().size() == 3; }, 30000));
    // Measured from the original paint, so neither the early expiry nor the re-arming may shorten
    // the phase.
    EXPECT_GE(presenter.timeline()[2]["paint_ns"].get<std::int64_t>() - paint_ns, 1500 * kNsPerMs);
}

TEST(PresenterScreen, WideProbesShrinkWhenNormalisedButInstructionsNever) {
    const Probe wide{"word", "INTERNATIONALISATIONS", "internationalisations", std::nullopt, std::nullopt};
    for (const bool normalize : {false, true}) {
        SCOPED_TRACE(normalize);
        const Protocol protocol = fixtures::camera_protocol({{"font_size", 120}, {"normalize_width", normalize}});
        StimulusPresenter presenter(protocol);
        PresenterAutopilot autopilot(presenter);
        const Json timing = run_trial(presenter, wide);
        const Json& probe = timing["phases"][3];
        EXPECT_EQ(timing["phases"][0]["font_size_pt"], 26.0);
        if (normalize) {
            // Shrinking must bring the drawn ink within 60 % of the window width, with one pixel
            // of tolerance: at a width of 1000 the limit is 601.
            EXPECT_LT(probe["font_size_pt"].get<double>(), 120.0);
            EXPECT_LE(probe["ink_bounds_width"].get<double>(), 0.6 * presenter.width() + 1.0);
        } else {
            EXPECT_EQ(probe["font_size_pt"], 120.0);
            // Also proves that the word is too wide at 120 pt, without which the normalised case
            // would have nothing to shrink.
            EXPECT_GT(probe["ink_bounds_width"].get<double>(), 0.6 * presenter.width());
        }
    }
}

TEST(PresenterScreen, AutomaticInstructionCountsDownWholeSeconds) {
    // At 60000 words a minute a word takes 1 ms, so the 2500 ms minimum decides the allowance. It
    // rounds up to 3 s, and the count turns to 2 s once no more than 2000 ms remain, about half a
    // second later.
    const Protocol protocol =
        fixtures::camera_protocol({{"instruction_mode", "automatic"}, {"instruction_min_ms", 2500},
                                   {"instruction_words_per_minute", 60000}});
    StimulusPresenter presenter(protocol);
    presenter.present(word_probe(), 1, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.timeline().size() == 1; }, 30000));
    // Drawn before the deadline existed: the whole allowance, rounded up.
    EXPECT_EQ(presenter.content().instruction_prompt.toStdString(), "Next probe in 3 s · P to pause");
    // The 100 ms reading timer repaints the count as it passes a whole second.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return presenter.content().instruction_prompt.toStdString() == "Next probe in 2 s · P to pause"; }, 30000));
    presenter.cancel_presentation();
}

}  // namespace
