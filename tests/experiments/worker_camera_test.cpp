/*
 * Runs whole camera sessions on a synthetic feeder and checks the signals, session record, event
 * ledger and window files they leave. A test builds a harness from a protocol, makes the worker,
 * connects its own handlers, then starts the session and waits for it to finish. Handlers must be
 * connected before the start, or early signals are missed. Faults are injected from those
 * handlers: low quality, a camera that is not ready, a key press, or a blocked file name. The
 * report collects what the worker signalled, while the store shows what was kept.
 */
#include "camera_session_harness.hpp"
#include "core/files.hpp"
#include "storage/window_file.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tavrin;
using fixtures::CameraSessionHarness;
using fixtures::kinds_of;
using fixtures::payloads_of;
using fixtures::ScriptedReadiness;

namespace {

std::size_t count_kind(const Json& events, const std::string& kind) {
    const auto kinds = kinds_of(events);
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
}

// Counts with getline, so a last line without a newline is counted too, and a file that cannot be
// opened gives 0.
std::size_t ledger_lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

TEST(CameraSession, StoresEachWindowAtItsTrialsPaintedOnset) {
    CameraSessionHarness session(fixtures::camera_protocol({{"fresh_live_seed", true}}));
    // The worker is made here, ahead of start, so that the spy is already attached when the target
    // is requested.
    QSignalSpy targets(&session.make_worker(), &ExperimentWorker::request_target);
    session.start();
    fixtures::run_until_finished(*session.worker, session.report);
    // The message after the assertion is evaluated only when the check fails, that is when the
    // list has an entry, so front() is not called on an empty list.
    ASSERT_TRUE(session.report.failed.empty()) << session.report.failed.front().toStdString();
    EXPECT_TRUE(session.report.all_on_gui_thread);
    EXPECT_EQ(targets.count(), 1);
    EXPECT_EQ(targets.front().at(1).toString(), "Controlled evaluation target");

    const Json record = session.store.session(session.session_id());
    EXPECT_EQ(record["status"], "complete");
    EXPECT_EQ(record["result"]["data_label"], "CAMERA DATA");
    EXPECT_EQ(record["result"]["valid_trials"], 5);
    // A live session draws a fresh seed below 2^31 and stores it in its protocol copy too.
    const auto seed = record["metadata"]["seed"].get<std::int64_t>();
    EXPECT_NE(seed, 42);
    EXPECT_LT(seed, std::int64_t{1} << 31);
    EXPECT_EQ(record["metadata"]["protocol"]["seed"], seed);
    EXPECT_EQ(record["metadata"]["camera"]["source"], "synthetic feeder");
    EXPECT_FALSE(record["metadata"]["test_fixture"].get<bool>());

    const Json events = session.events();
    const auto trials = payloads_of(events, "trial");
    const auto windows = payloads_of(events, "window");
    ASSERT_EQ(trials.size(), 5u);
    // Both sizes are fatal checks because the loop below indexes the two lists in step. Window i
    // belongs to trial i, which the trial and attempt numbers then confirm.
    ASSERT_EQ(windows.size(), 5u);
    for (std::size_t i = 0; i < trials.size(); ++i) {
        EXPECT_EQ(windows[i]["trial_index"], trials[i]["trial_index"]);
        EXPECT_EQ(windows[i]["attempt_index"], trials[i]["attempt_index"]);
        const ResponseWindow stored = read_window_file(session.store.session_dir(session.session_id()) / windows[i]["file"].get<std::string>());
        EXPECT_EQ(stored.onset_ns, trials[i]["timing"]["onset_ns"].get<std::int64_t>());
        // The onset is the probe's first paint.
        EXPECT_EQ(trials[i]["timing"]["onset_ns"], trials[i]["timing"]["phases"][3]["paint_ns"]);
    }
    // Timing is summarised before the lock; the target is revealed only after it.
    const auto kinds = kinds_of(events);
    const auto timing_at = std::find(kinds.begin(), kinds.end(), "presentation_timing");
    const auto lock_at = std::find(kinds.begin(), kinds.end(), "prediction_locked");
    ASSERT_NE(timing_at, kinds.end());
    EXPECT_LT(timing_at, lock_at);
    // The reveal is the very last event, so nothing can be added to the prediction once the target
    // is known.
    EXPECT_EQ(kinds.back(), "ground_truth_revealed");
    const Json timing = payloads_of(events, "presentation_timing").front();
    EXPECT_EQ(timing["trials"], 5);
    EXPECT_EQ(timing["onset_error_ms"]["count"], 5);
    EXPECT_GE(timing["onset_error_ms"]["median"].get<double>(), 0.0);
    // The instruction phase has an entry but no median. Null keeps that apart from a measured
    // error of 0 ms.
    EXPECT_TRUE(timing["duration_error_ms"]["instruction"]["median"].is_null());
}

TEST(CameraSession, UnusableWindowIsRejectedAndTheProbeRepeatedWithAFreshBaseline) {
    CameraSessionHarness session(fixtures::camera_protocol());
    // Quality is low from the start, so the first attempt fails the protocol's threshold. The
    // recovery handler below raises it to 1.0, without which the repeats would go on failing.
    session.feeder.set_quality(0.3);
    auto& worker = session.make_worker();
    std::int64_t fed_at_rejection = 0;
    std::optional<std::size_t> buffered_at_resume;
    QObject::connect(&worker, &ExperimentWorker::request_recovery, &session.context, [&] {
        // The number of samples fed so far is noted at the moment of rejection, to be compared
        // with what the builder holds when the session resumes.
        fed_at_rejection = session.feeder.fed();
        session.feeder.set_quality(1.0);
    });
    QObject::connect(&worker, &ExperimentWorker::recovery_resumed, &session.context, [&] {
        // Keeps the size from the first resume; a later one does not overwrite it.
        if (!buffered_at_resume) buffered_at_resume = session.builder->size();
    });
    session.start();
    fixtures::run_until_finished(worker, session.report);
    ASSERT_TRUE(session.report.failed.empty()) << session.report.failed.front().toStdString();

    const Json events = session.events();
    const auto rejected = payloads_of(events, "trial_rejected");
    // The number of rejections is left open, which is why the accepted attempt is compared with
    // the last rejected one further down and not with attempt 0.
    ASSERT_GE(rejected.size(), 1u);
    EXPECT_EQ(rejected[0]["trial_index"], 0);
    EXPECT_EQ(rejected[0]["attempt_index"], 0);
    EXPECT_FALSE(rejected[0]["valid"].get<bool>());
    const auto flags = rejected[0]["flags"].get<std::vector<std::string>>();
    EXPECT_TRUE(std::is_sorted(flags.begin(), flags.end()));
    EXPECT_NE(std::find(flags.begin(), flags.end(), "below_protocol_quality_threshold"), flags.end());
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test. The flags between the parentheses are left out of the comparison.
    EXPECT_EQ(rejected[0]["reason"].get<std::string>().rfind("This probe could not be measured reliably (", 0), 0u);
    EXPECT_NE(rejected[0]["reason"].get<std::string>().find(
                  "). Check your camera and face position, then continue to repeat this probe."),
              std::string::npos);
    ASSERT_FALSE(payloads_of(events, "session_resumed").empty());
    EXPECT_TRUE(payloads_of(events, "session_resumed")[0]["fresh_baseline_required"].get<bool>());

    // The same probe again, under a new attempt number, each attempt with its own window file.
    const auto trials = payloads_of(events, "trial");
    ASSERT_EQ(trials.size(), 5u);
    EXPECT_EQ(trials[0]["trial_index"], 0);
    EXPECT_GT(trials[0]["attempt_index"].get<int>(), rejected.back()["attempt_index"].get<int>());
    EXPECT_EQ(trials[0]["probe"], rejected[0]["probe"]);
    const auto dir = session.store.session_dir(session.session_id());
    // Attempt 0 was rejected, yet its window file stays on disk beside that of the accepted
    // attempt.
    EXPECT_TRUE(std::filesystem::exists(dir / window_file_name(0)));
    EXPECT_TRUE(std::filesystem::exists(dir / window_file_name(trials[0]["attempt_index"].get<int>())));
    // Resuming emptied the builder: the next window's baseline is measured afresh.
    ASSERT_TRUE(buffered_at_resume);
    // A builder that had not been emptied could still hold everything fed before the rejection,
    // and the two numbers would no longer differ in this direction.
    EXPECT_LT(static_cast<std::int64_t>(*buffered_at_resume), fed_at_rejection);
}

// A presenter stand-in that answers late or wrongly, to show which timing reports count.
TEST(CameraSession, TimingReportsOfOtherAttemptsOrDuringAPauseAreIgnored) {
    // The last argument leaves the presenter's part to the test: the handlers below answer the
    // target and stimulus requests themselves.
    CameraSessionHarness session(fixtures::camera_protocol(), "evaluation", false);
    auto& worker = session.make_worker();
    QObject::connect(&worker, &ExperimentWorker::request_target, &session.context, [&] { worker.acknowledge_target(); });
    worker.stimulus_done(Json{{"onset_ns", monotonic_ns()}});  // nothing pending yet
    int requests = 0;
    std::vector<std::int64_t> accepted;
    QObject::connect(&worker, &ExperimentWorker::request_stimulus, &session.context, [&] {
        // The first request is answered with a pause and then a well-formed report. Since the
        // worker is already paused, the report must not count, and the attempt ends without
        // timing.
        if (++requests == 1) {
            // Paused before its probe: a real presenter then never reports this trial.
            worker.pause();
            worker.stimulus_done(Json{{"onset_ns", monotonic_ns()}});
            return;
        }
        // From the third request on there is an accepted onset to send again. If the worker took
        // it, trial i would carry the onset of trial i - 1 and the comparison at the end would
        // fail.
        if (!accepted.empty()) worker.stimulus_done(Json{{"onset_ns", accepted.back()}});  // an earlier attempt's
        worker.stimulus_done(Json{{"onset_ns", nullptr}});  // the probe was never painted
        // The value is a whole number but is stored as a floating-point JSON number; the type
        // alone must disqualify it.
        worker.stimulus_done(Json{{"onset_ns", 1.5e18}});   // not an integer
        // The probe shows after its baseline; its report comes after the response.
        QTimer::singleShot(300, &session.context, [&] {
            const std::int64_t onset = monotonic_ns();
            // The onset is captured by value because the outer handler has returned by the time
            // this timer fires. The names captured by reference belong to the test body, which is
            // still waiting.
            QTimer::singleShot(400, &session.context, [&, onset] {
                accepted.push_back(onset);
                worker.stimulus_done(Json{{"onset_ns", onset}, {"phases", Json::array()}});
            });
        });
    });
    QObject::connect(&worker, &ExperimentWorker::request_recovery, &session.context, [&] { worker.resume(); });
    session.start();
    fixtures::run_until_finished(worker, session.report);
    ASSERT_TRUE(session.report.failed.empty()) << session.report.failed.front().toStdString();

    const Json events = session.events();
    // The paused first attempt had no timing: no window, the flag alone, the pause reason.
    const auto rejected = payloads_of(events, "trial_rejected");
    // Six requests are made in all: one paused attempt and five accepted ones. The bad reports
    // sent along with the accepted ones cause no rejection of their own.
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_TRUE(rejected[0]["timing"].is_null());
    EXPECT_EQ(rejected[0]["flags"], Json::array({"presentation_interrupted"}));
    EXPECT_EQ(rejected[0]["reason"], ExperimentWorker::kDefaultPauseReason);
    EXPECT_EQ(rejected[0]["quality"], 0.0);
    const auto trials = payloads_of(events, "trial");
    ASSERT_EQ(trials.size(), 5u);
    for (std::size_t i = 0; i < trials.size(); ++i) {
        // The indices line up because the paused request returns before anything is added to the
        // accepted list, so entry i is the onset of trial i.
        EXPECT_EQ(trials[i]["timing"]["onset_ns"].get<std::int64_t>(), accepted[i]);
    }
    EXPECT_EQ(payloads_of(events, "window").size(), 5u);
}

TEST(CameraSession, PauseDuringTheProbeRepeatsItAfterRecovery) {
    // A probe of 600 ms polled every 5 ms gives the watcher up to about 120 chances to see the
    // phase, so the key press lands while the probe is showing.
    CameraSessionHarness session(fixtures::camera_protocol({{"probe_ms", 600}, {"response_ms", 900}}));
    auto& worker = session.make_worker();
    bool paused = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &session.context, [&] {
        // The flag limits this to one key press. The timer keeps running, and without the flag the
        // repeated probe would be paused as well.
        if (!paused && session.presenter->phase() == QLatin1String("probe")) {
            paused = true;
            QTest::keyClick(session.presenter.get(), Qt::Key_P);
        }
    });
    watcher.start(5);
    session.start();
    fixtures::run_until_finished(worker, session.report);
    ASSERT_TRUE(session.report.failed.empty()) << session.report.failed.front().toStdString();
    ASSERT_TRUE(paused);

    const Json events = session.events();
    const auto rejected = payloads_of(events, "trial_rejected");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0]["flags"], Json::array({"presentation_interrupted"}));
    EXPECT_EQ(rejected[0]["reason"], ExperimentWorker::kDefaultPauseReason);
    EXPECT_EQ(payloads_of(events, "session_paused")[0]["reason"], ExperimentWorker::kDefaultPauseReason);
    const auto trials = payloads_of(events, "trial");
    ASSERT_EQ(trials.size(), 5u);
    // Attempt 0 was used up by the interrupted probe, and its number is not given out again.
    EXPECT_EQ(trials[0]["attempt_index"], 1);
    EXPECT_EQ(session.store.session(session.session_id())["status"], "complete");
}

// The worker observes each trial on a copy of the engine when the response window closes; a pause
// in the interval that follows rejects the attempt, and the engine must never have seen it.
TEST(CameraSession, TrialObservedAheadCountsOnlyIfItsAttemptIsAccepted) {
    // Equal limits fix the interval at 800 ms. The pause comes 300 ms after the response closes,
    // which leaves about 500 ms of margin before the next trial.
    CameraSessionHarness session(fixtures::camera_protocol({{"isi_min_ms", 800}, {"isi_max_ms", 800}}));
    auto& worker = session.make_worker();
    int closed = 0;
    bool paused = false;
    QObject::connect(session.presenter.get(), &StimulusPresenter::response_closed, &session.context, [&] {
        // The second close belongs to the trial with index 1. Later closes, including that of the
        // repeat, pass without a pause.
        if (++closed != 2) return;
        QTimer::singleShot(300, &session.context, [&] {
            paused = true;
            QTest::keyClick(session.presenter.get(), Qt::Key_P);
        });
    });
    session.start();
    fixtures::run_until_finished(worker, session.report);
    ASSERT_TRUE(session.report.failed.empty()) << session.report.failed.front().toStdString();
    ASSERT_TRUE(paused);

    const Json events = session.events();
    const auto rejected = payloads_of(events, "trial_rejected");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0]["trial_index"], 1);
    EXPECT_EQ(rejected[0]["flags"], Json::array({"presentation_interrupted"}));
    const auto trials = payloads_of(events, "trial");
    ASSERT_EQ(trials.size(), 5u);
    // Attempt numbers run on across trials: trial 0 took attempt 0, the rejected try of trial 1
    // took attempt 1, so its repeat is attempt 2.
    EXPECT_EQ(trials[1]["attempt_index"], 2);
    // The engine's own record holds exactly the accepted trials, in order.
    const Json result = session.store.session(session.session_id())["result"];
    EXPECT_EQ(result["trials"], 5);
    // An observation leaked from the rejected attempt would show here as a sixth entry, or below
    // as a probe out of step with the accepted trials.
    ASSERT_EQ(result["history"].size(), 5u);
    for (std::size_t i = 0; i < trials.size(); ++i) EXPECT_EQ(result["history"][i]["probe"], trials[i]["probe"]);
}

// One way for the camera to be not ready, paired with the sentence the participant must then see.
struct UnreadyCase {
    // Becomes the suffix of the test name, so it must be unique among the cases and made of
    // letters, digits and underscores.
    const char* name;
    ScriptedReadiness::Kind kind;
    // The text handed to the scripted readiness check; it may be empty, in which case the worker
    // supplies a sentence of its own.
    const char* detail;
    const char* reason;
};

class UnreadyCamera : public ::testing::TestWithParam<UnreadyCase> {};

// Resume pressed while the camera is still not ready keeps the session paused and says why.
TEST_P(UnreadyCamera, ResumeWaitsForAReadySignal) {
    CameraSessionHarness session(fixtures::camera_protocol(), "blind");
    // Set before the worker exists, so the session meets an unready camera at its first check and
    // pauses ahead of any trial.
    session.set_readiness({GetParam().kind, false, GetParam().detail});
    auto& worker = session.make_worker();
    QObject::connect(&worker, &ExperimentWorker::request_recovery, &session.context, [&] {
        // Relies on the report having recorded the request before this handler runs, so that a
        // size of 1 means the first request. Resuming then finds the camera still unready and
        // leads to the second request.
        if (session.report.recoveries.size() == 1) {
            worker.resume();  // not ready yet: asked again with the detail
        } else if (session.report.recoveries.size() == 2) {
            // The default readiness is a ready one, which lets the session go on. Left unready, it
            // would keep asking and never finish.
            session.set_readiness({});
        }
    });
    session.start();
    fixtures::run_until_finished(worker, session.report);
    ASSERT_TRUE(session.report.failed.empty()) << session.report.failed.front().toStdString();
    ASSERT_GE(session.report.recoveries.size(), 2u);
    EXPECT_EQ(session.report.recoveries[0].toStdString(), GetParam().reason);
    EXPECT_EQ(session.report.recoveries[1].toStdString(), GetParam().reason);

    // A blind camera session shows no target, commits and reveals nothing.
    const Json record = session.store.session(session.session_id());
    EXPECT_EQ(record["status"], "complete");
    EXPECT_TRUE(record["target"].is_null());
    const Json events = session.events();
    EXPECT_EQ(count_kind(events, "ground_truth_revealed"), 0u);
    // Index 1 is the event right after the start, which shows that the pause came before the first
    // trial.
    EXPECT_EQ(kinds_of(events)[1], "session_paused");
    EXPECT_EQ(payloads_of(events, "session_paused")[0]["reason"].get<std::string>(), GetParam().reason);
    EXPECT_EQ(payloads_of(events, "trial").size(), 5u);
}

// A detail is passed on unchanged. An empty detail, a bare value and a check that throws get three
// different stock sentences. The throwing case also shows that an exception from the check pauses
// the session and does not fail it.
INSTANTIATE_TEST_SUITE_P(
    Providers, UnreadyCamera,
    ::testing::Values(UnreadyCase{"detail", ScriptedReadiness::Kind::pair, "No face in view.", "No face in view."},
                      UnreadyCase{"no_detail", ScriptedReadiness::Kind::pair, "", "Waiting for a usable camera signal."},
                      UnreadyCase{"bare_value", ScriptedReadiness::Kind::bare, "", "Waiting for a fresh, usable camera signal."},
                      UnreadyCase{"throwing", ScriptedReadiness::Kind::throws, "",
                                  "Camera readiness could not be checked. Reconnect the camera and try again."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CameraSession, CameraLostMidSessionWaitsOpenUntilEscAbortsIt) {
    CameraSessionHarness session(fixtures::camera_protocol({{"max_probes", 10}}));
    auto& worker = session.make_worker();
    // The camera goes while the second probe shows; the worker finds out before the third.
    QObject::connect(&worker, &ExperimentWorker::request_stimulus, &session.context, [&](const Probe&, int number) {
        // The number counts stimulus requests from 1. The second trial still completes after the
        // change because readiness is checked between trials, which is why two trials are expected
        // below.
        if (number == 2) session.set_readiness({ScriptedReadiness::Kind::pair, false, "Camera disconnected."});
    });
    session.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.presenter->phase() == QLatin1String("recovery"); }, 60000));
    EXPECT_EQ(session.presenter->content().recovery_reason, "Camera disconnected.");
    // Gives the worker time to end the session by mistake. A lost camera must leave it running,
    // with neither completion nor failure reported, until someone acts.
    QTest::qWait(300);
    EXPECT_EQ(session.store.session(session.session_id())["status"], "running");
    EXPECT_FALSE(session.report.finished());

    QTest::keyClick(session.presenter.get(), Qt::Key_Escape);
    fixtures::run_until_finished(worker, session.report);
    // An abort asked for by the participant arrives as a completion, not as a failure; the stored
    // status tells the two outcomes apart.
    ASSERT_EQ(session.report.completed.size(), 1u);
    const Json record = session.store.session(session.session_id());
    EXPECT_EQ(record["status"], "aborted");
    const Json events = session.events();
    EXPECT_EQ(payloads_of(events, "trial").size(), 2u);
    // The timing summary is written for an aborted session too, and just once.
    EXPECT_EQ(count_kind(events, "presentation_timing"), 1u);
    EXPECT_EQ(kinds_of(events).back(), "session_aborted");
    // Nothing lost: the ledger file mirrors every row, numbered without gaps.
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["seq"], i);
    EXPECT_EQ(ledger_lines(session.store.session_dir(session.session_id()) / "events.jsonl"), events.size());
}

TEST(CameraSession, RefusedWindowWriteAbortsWithTheErrorAndKeepsEarlierTrials) {
    CameraSessionHarness session(fixtures::camera_protocol());
    auto& worker = session.make_worker();
    QObject::connect(&worker, &ExperimentWorker::session_started, &session.context, [&](const QString& id) {
        // A directory takes the name of the third window file, so writing that file fails. The
        // session folder is known only once the id is announced, hence the handler on
        // session_started.
        std::filesystem::create_directories(session.store.session_dir(id.toStdString()) / window_file_name(2));
    });
    session.start();
    fixtures::run_until_finished(worker, session.report);
    ASSERT_EQ(session.report.failed.size(), 1u);
    EXPECT_TRUE(session.report.completed.empty());
    const Json record = session.store.session(session.session_id());
    EXPECT_EQ(record["status"], "aborted");
    const Json events = session.events();
    EXPECT_EQ(payloads_of(events, "trial").size(), 2u);
    // The refused window leaves neither a window event nor a trial event, so the ledger does not
    // point to a file that was never stored.
    EXPECT_EQ(payloads_of(events, "window").size(), 2u);
    // The ledger holds the same sentence the user was shown, so the cause can still be found
    // later.
    EXPECT_EQ(payloads_of(events, "session_aborted").back()["reason"].get<std::string>(),
              session.report.failed.front().toStdString());
    EXPECT_EQ(count_kind(events, "presentation_timing"), 1u);
    const auto dir = session.store.session_dir(session.session_id());
    // Attempts 0 and 1 were written before the failure and must still be readable in full.
    EXPECT_NO_THROW(read_window_file(dir / window_file_name(0)));
    EXPECT_NO_THROW(read_window_file(dir / window_file_name(1)));
}

// The spec's whole-buffer fit would mix the samples from before the measurement into the "resting
// signal": the feeder runs four seconds before a one-second measurement.
TEST(CameraSession, IdleBaselineUsesOnlySamplesFromTheMeasurement) {
    CameraSessionHarness session(fixtures::camera_protocol(
        {{"strategy", "field"}, {"baseline_mode", "idle"}, {"idle_baseline_seconds", 1}}));
    // Fills the buffer with about four seconds of samples that do not belong to the measurement,
    // as the feeder is already running.
    QTest::qWait(4000);
    session.start();
    fixtures::run_until_finished(*session.worker, session.report);
    ASSERT_TRUE(session.report.failed.empty()) << session.report.failed.front().toStdString();
    EXPECT_EQ(session.report.progress.front().second.toStdString(),
              "Measuring your resting signal for 1 seconds · look at the screen and relax");
    const Json baseline = session.store.session(session.session_id())["result"]["encoder"]["baseline"];
    ASSERT_TRUE(baseline.is_object());
    EXPECT_TRUE(baseline["usable"].get<bool>());
    // A fit over the whole buffer would span about 4 + 1 = 5 seconds. The limit of 3 rules that
    // out and still leaves slack around the one second asked for.
    EXPECT_LT(baseline["seconds"].get<double>(), 3.0);
}

TEST(CameraSession, StopDuringTheIdleMeasurementAbortsWithoutTrials) {
    // A measurement of 60 seconds is long enough for the stop to fall inside it, right after the
    // first progress message.
    CameraSessionHarness session(fixtures::camera_protocol(
        {{"strategy", "field"}, {"baseline_mode", "idle"}, {"idle_baseline_seconds", 60}}));
    auto& worker = session.make_worker();
    session.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.report.progress.empty(); }, 60000));
    worker.stop();
    fixtures::run_until_finished(worker, session.report);
    // The stop is reported as a completion although the stored status is aborted.
    ASSERT_EQ(session.report.completed.size(), 1u);
    EXPECT_EQ(session.store.session(session.session_id())["status"], "aborted");
    EXPECT_EQ(payloads_of(session.events(), "trial").size(), 0u);
}

TEST(CameraSession, VerifiedSearchWithoutAValidatedModelFailsBeforeTheSession) {
    CameraSessionHarness session(fixtures::camera_protocol({{"strategy", "verified"}}), "blind");
    session.start();
    fixtures::run_until_finished(*session.worker, session.report);
    ASSERT_EQ(session.report.failed.size(), 1u);
    EXPECT_EQ(session.report.failed.front().toStdString(),
              "Personal calibration and a validated recognition channel are required before guided word inference. "
              "Collect calibration sessions, then train the participant model.");
    // The refusal comes before a session row is created, so no aborted record is left behind.
    EXPECT_TRUE(session.store.sessions().empty());
}

TEST(CameraSession, LabelledSessionShowsEachCalibrationTarget) {
    CameraSessionHarness session(fixtures::camera_protocol(), "calibration");
    QSignalSpy targets(&session.make_worker(), &ExperimentWorker::request_target);
    session.start();
    fixtures::run_until_finished(*session.worker, session.report);
    ASSERT_TRUE(session.report.failed.empty()) << session.report.failed.front().toStdString();
    // One target request covers all five trials; the target is not asked for again with each
    // probe.
    ASSERT_EQ(targets.count(), 1);
    EXPECT_EQ(targets.front().at(1).toString(), "Calibration target");
    const auto windows = payloads_of(session.events(), "window");
    ASSERT_EQ(windows.size(), 5u);
    // This label key is present even for a neutral probe, so it shows for any kind of probe that
    // labels were stored with the window.
    for (const auto& window : windows) EXPECT_TRUE(window.contains("probe_kind"));
    EXPECT_TRUE(session.store.session(session.session_id())["target"].is_null());
}

}  // namespace
