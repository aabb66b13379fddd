/*
 * Feeds hand-built trial timing maps to presentation_timing_summary and compares its statistics
 * with lateness known in advance. The trial helper lays six phases end to end and adds a chosen
 * delay to five of them, so each expected error is simply the delay passed in. One test checks the
 * figures over three trials, the other the shape of the result when there is nothing to measure.
 */
#include "experiments/presentation_timing.hpp"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

constexpr std::int64_t kMs = 1'000'000;

Json record(const char* phase, double paint_ms, const Json& requested_ms) {
    return Json{{"phase", phase}, {"paint_ns", static_cast<std::int64_t>(paint_ms * kMs)}, {"requested_duration_ms", requested_ms}};
}

// Paint times in ms; every phase but the self-paced instruction has a requested duration.
Json trial(double start, double fixation_late, double baseline_late, double probe_late, double response_late, double isi_late) {
    // The instruction lasts 500 ms here but requests null, so that length must not count as an
    // error. Each delay below postpones the next paint: with start 0 and fixation_late 1, fixation
    // paints at 500 and baseline at 511.
    const double fixation = start + 500.0;
    const double baseline = fixation + 10.0 + fixation_late;
    const double probe = baseline + 200.0 + baseline_late;
    const double response = probe + 100.0 + probe_late;
    const double isi = response + 200.0 + response_late;
    return Json{{"onset_ns", static_cast<std::int64_t>(probe * kMs)},
                {"phases", Json::array({record("instruction", start, nullptr), record("fixation", fixation, 10),
                                        record("baseline", baseline, 200), record("probe", probe, 100),
                                        record("response", response, 200), record("isi", isi, 50)})},
                {"finished_ns", static_cast<std::int64_t>((isi + 50.0 + isi_late) * kMs)}};
}

TEST(PresentationTiming, SummarisesOnsetAndPhaseErrorsPerPhase) {
    const std::vector<Json> timings{trial(0.0, 1.0, 2.0, 4.0, 0.5, 0.25), trial(5000.0, 3.0, 6.0, 2.0, 0.5, 0.75),
                                    trial(9000.0, 2.0, 4.0, 3.0, 0.5, 0.5)};
    const Json summary = presentation_timing_summary(timings);
    EXPECT_EQ(summary["trials"], 3);
    // Three trials of six phases each, the instruction included although it yields no error.
    EXPECT_EQ(summary["phase_records"], 18);
    const Json& onset = summary["onset_error_ms"];
    // Onset is judged against the painted baseline plus its 200 ms, so the errors are the
    // baseline_late values 2, 6 and 4.
    EXPECT_EQ(onset["count"], 3);
    EXPECT_NEAR(onset["median"].get<double>(), 4.0, 1e-6);
    EXPECT_NEAR(onset["p95"].get<double>(), 5.8, 1e-6);  // 4 + 0.9 × (6 − 4)
    EXPECT_NEAR(onset["max"].get<double>(), 6.0, 1e-6);
    const Json& phases = summary["duration_error_ms"];
    EXPECT_NEAR(phases["fixation"]["median"].get<double>(), 2.0, 1e-6);
    EXPECT_NEAR(phases["probe"]["max"].get<double>(), 4.0, 1e-6);
    EXPECT_NEAR(phases["response"]["p95"].get<double>(), 0.5, 1e-6);
    // The last phase ends with the trial.
    EXPECT_NEAR(phases["isi"]["median"].get<double>(), 0.5, 1e-6);
    // A self-paced instruction has nothing to keep to.
    EXPECT_EQ(phases["instruction"]["count"], 0);
    EXPECT_TRUE(phases["instruction"]["median"].is_null());
}

TEST(PresentationTiming, NothingToMeasureGivesNullsNeverNaN) {
    // The second input is a trial with a null onset, no phases and no finished_ns at all, which
    // must be summarised like no trials.
    for (const auto& timings : {std::vector<Json>{}, std::vector<Json>{Json{{"onset_ns", nullptr}, {"phases", Json::array()}}}}) {
        const Json summary = presentation_timing_summary(timings);
        EXPECT_EQ(summary["onset_error_ms"], (Json{{"count", 0}, {"median", nullptr}, {"p95", nullptr}, {"max", nullptr}}));
        for (const auto& [phase, stats] : summary["duration_error_ms"].items()) {
            EXPECT_TRUE(stats["max"].is_null()) << phase;
        }
        EXPECT_TRUE(is_finite_json(summary));
    }
}

}  // namespace
