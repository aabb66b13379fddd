/*
 * Runs sessions with a simulated participant on the worker thread and checks what reaches the
 * store and the signals. Most tests go through the fixture's run, which builds a worker, records
 * its signals, waits for the end and hands back the session id; the tests then read the session
 * row and its events. The report gathers signals across runs, so a test that runs several sessions
 * clears it in between. Tests that stop a session midway or need a special store build the worker
 * themselves.
 */
#include "core/files.hpp"
#include "experiments/experiment_worker.hpp"
#include "experiments/trial_labels.hpp"
#include "session_fixtures.hpp"
#include "support/filling_disk.hpp"
#include "support/ledger_invariants.hpp"

#include <sqlite3.h>

#include <QObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

using namespace tavrin;
using fixtures::kinds_of;
using fixtures::payloads_of;

namespace {

// Gives each test an empty store with one participant and a report to collect signals in.
class SimulatedSessionTest : public ::testing::Test {
protected:
    // Runs one session to its end on the worker thread and returns the store's session id, if any.
    std::optional<std::string> run(const Protocol& protocol, const std::string& mode = "evaluation", bool simulated = true,
                                   std::size_t words = 64) {
        ExperimentWorker worker(store, fixtures::shipped_subset(words), participant, mode, simulated, protocol);
        QObject context;
        // Connected before the start, so no early signal is lost. The context object lives as long
        // as the worker's run, and its end cuts the connections.
        fixtures::record_signals(worker, report, &context);
        worker.start();
        fixtures::run_until_finished(worker, report);
        return worker.session_id();
    }

    // The order of the members matters: the store opens inside the folder and the participant is
    // created in the store. Destruction runs the other way, so the store closes before its folder
    // goes.
    TempDir folder;
    ResearchStore store{folder.path()};
    std::string participant = store.create_participant();
    fixtures::WorkerReport report;
};

TEST_F(SimulatedSessionTest, EveryStrategyCommitsThenRevealsWithSignalsOnTheGuiThread) {
    for (const char* strategy : STRATEGIES) {
        SCOPED_TRACE(strategy);
        // Signals from the previous strategy would otherwise add to the counts checked below.
        report = {};
        const auto id = run(fixtures::protocol_with({{"strategy", strategy}, {"max_probes", 12}, {"seed", 7}}));
        ASSERT_TRUE(id);
        ASSERT_TRUE(report.failed.empty()) << report.failed.front().toStdString();
        ASSERT_EQ(report.completed.size(), 1u);
        EXPECT_EQ(report.completed.front().toStdString(), *id);
        // Both lists must hold the same single id, so the session was announced once and ended
        // once.
        EXPECT_EQ(report.started, report.completed);
        EXPECT_TRUE(report.all_on_gui_thread);

        const Json session = store.session(*id);
        EXPECT_EQ(session["status"], "complete");
        EXPECT_TRUE(session["simulated"].get<bool>());
        EXPECT_EQ(session["result"]["data_label"], "SIMULATED DATA");
        EXPECT_TRUE(session["target"].is_string());
        std::vector<std::string> keys;
        for (auto it = session["metadata"].begin(); it != session["metadata"].end(); ++it) keys.push_back(it.key());
        // The keys are compared as a sequence, so the order in which the metadata is written is
        // part of the check, not just the set of names.
        EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "protocol", "vocabulary_version", "candidate_words",
                                                  "candidate_count", "embedding_version", "feature_version", "model", "seed",
                                                  "camera", "timing_method", "test_fixture"}));
        EXPECT_EQ(session["metadata"]["seed"], 7);
        EXPECT_EQ(session["metadata"]["model"], "untrained");

        // Ledger: the start, every trial, then the lock, then the reveal.
        const auto kinds = kinds_of(store.events(*id));
        // Three fixed events and at least one trial. The check is fatal because the second last
        // entry is read next.
        ASSERT_GE(kinds.size(), 4u);
        EXPECT_EQ(kinds.front(), "session_started");
        EXPECT_EQ(kinds[kinds.size() - 2], "prediction_locked");
        EXPECT_EQ(kinds.back(), "ground_truth_revealed");
        const auto trials = static_cast<int>(std::count(kinds.begin(), kinds.end(), "trial"));
        // Apart from the start, the lock and the reveal, every event must be a trial: 12 trials
        // would make 15 events. An extra event of another kind fails here.
        EXPECT_EQ(trials, static_cast<int>(kinds.size()) - 3);
        EXPECT_EQ(session["result"]["valid_trials"], trials);
        // The last progress number equals the count of stored trials, so the display and the
        // ledger agree at the end.
        EXPECT_EQ(report.progress.back().first, trials);
        const auto first_trial = payloads_of(store.events(*id), "trial").front();
        EXPECT_EQ(first_trial["trial_index"], 0);
        EXPECT_EQ(first_trial["attempt_index"], 0);
        EXPECT_TRUE(first_trial["timing"]["simulated"].get<bool>());
        EXPECT_TRUE(first_trial["ranking"].is_array());
        EXPECT_FALSE(first_trial["ranking"].empty());
    }
}

TEST_F(SimulatedSessionTest, SameProtocolDrawsTheSameTarget) {
    const Protocol protocol = fixtures::protocol_with({{"strategy", "random"}, {"max_probes", 5}, {"seed", 99}});
    const auto first = run(protocol);
    // Drops the signals of the first run; the fixed seed of 99 is what the two runs have in
    // common, not any state kept here.
    report = {};
    const auto second = run(protocol);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(store.session(*first)["target"], store.session(*second)["target"]);
    EXPECT_EQ(store.session(*first)["metadata"]["seed"], 99);
}

TEST_F(SimulatedSessionTest, LabelledSessionChangesTargetEveryBlockAndNeverReveals) {
    // Built with the same 400 words as the session below, so that labels worked out here can be
    // compared with the stored ones.
    const auto vocabulary = fixtures::shipped_subset(400);
    const auto id = run(fixtures::protocol_with({{"max_probes", 100}, {"seed", 3}}), "calibration", true, 400);
    ASSERT_TRUE(id);
    ASSERT_TRUE(report.failed.empty()) << report.failed.front().toStdString();
    const Json session = store.session(*id);
    EXPECT_TRUE(session["target"].is_null());
    EXPECT_EQ(session["result"]["status"], "calibration_collected");
    EXPECT_EQ(session["result"]["trials"], 100);
    EXPECT_TRUE(session["result"]["prediction"].is_null());
    EXPECT_FALSE(session["result"]["evidence_sufficient"].get<bool>());

    const auto events = store.events(*id);
    const auto kinds = kinds_of(events);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "ground_truth_revealed"), 0);
    const auto trials = payloads_of(events, "trial");
    ASSERT_EQ(trials.size(), 100u);
    std::vector<int> changes;
    for (std::size_t i = 0; i < trials.size(); ++i) {
        const Json& trial = trials[i];
        EXPECT_TRUE(trial["ranking"].empty());
        // The first trial has no predecessor and is skipped. What is recorded is the index at
        // which a new target first appears.
        if (i > 0 && trial["calibration_target"] != trials[i - 1]["calibration_target"]) changes.push_back(static_cast<int>(i));
        // The stored labels are those of the trial's own calibration target.
        const Json labels = trial_labels(vocabulary, trial["calibration_target"].get<std::string>(), Probe::from_json(trial["probe"]));
        // Goes through the keys of the computed labels alone, since the stored trial carries many
        // other fields.
        for (auto it = labels.begin(); it != labels.end(); ++it) EXPECT_EQ(trial[it.key()], it.value()) << i << " " << it.key();
    }
    // Blocks are 48 trials long: 0 to 47, 48 to 95, and a last one of just four, 96 to 99.
    EXPECT_EQ(changes, (std::vector<int>{48, 96}));
    EXPECT_EQ(report.progress.back().second.toStdString(), "Personal calibration · Probe 100 / 100");
}

TEST_F(SimulatedSessionTest, UnrunnableSessionsFailWithASentenceAndLeaveNoSessionRow) {
    struct Case {
        const char* name;
        Json protocol;
        std::string mode;
        bool simulated;
        std::string message;
    };
    // An empty object leaves the fixture's protocol unchanged, so those cases fail on the mode or
    // the missing camera alone. The value 10.0 is refused for its type although it is a whole
    // number.
    const std::vector<Case> cases{
        {"invalid protocol", {{"fixation_ms", 3000.5}}, "evaluation", true, "fixation_ms must be between 0 and 3000"},
        {"real integer", {{"max_probes", 10.0}}, "evaluation", true, "max_probes must be an integer"},
        {"negative seed", {{"seed", -1}}, "evaluation", true, "The protocol seed must be zero or a positive integer"},
        {"unknown mode", Json::object(), "practice", true, "Unknown experiment mode"},
        {"camera without builder", Json::object(), "evaluation", false,
         "A camera session needs the live camera signal; start the camera before the session."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        report = {};
        // No id comes back, because these sessions are turned down before a row exists; the empty
        // store after the loop confirms it for all cases together.
        EXPECT_FALSE(run(fixtures::protocol_with(c.protocol), c.mode, c.simulated));
        ASSERT_EQ(report.failed.size(), 1u);
        EXPECT_EQ(report.failed.front().toStdString(), c.message);
        EXPECT_TRUE(report.completed.empty());
        EXPECT_TRUE(report.started.empty());
    }
    EXPECT_TRUE(store.sessions().empty());
}

TEST_F(SimulatedSessionTest, VerifiedStrategyRunsWithoutModelInSimulatedAndLabelledSessions) {
    // The same strategy without a model is refused in a blind camera session; simulated and
    // labelled sessions are exempt from that demand.
    const Protocol verified = fixtures::protocol_with({{"strategy", "verified"}, {"max_probes", 8}});
    // A simulated blind session draws a target for its synthetic participant and reveals it.
    const auto blind = run(verified, "blind");
    ASSERT_TRUE(blind);
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(store.session(*blind)["status"], "complete");
    EXPECT_TRUE(store.session(*blind)["target"].is_string());

    report = {};
    const auto calibration = run(verified, "calibration");
    ASSERT_TRUE(calibration);
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(store.session(*calibration)["result"]["status"], "calibration_collected");
    EXPECT_TRUE(store.session(*calibration)["target"].is_null());
}

// A store that refuses the third "trial" event, as a full disk or a locked database would.
TEST_F(SimulatedSessionTest, StoreRefusingATrialAbortsTheSessionAndKeepsEarlierTrials) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.database_path().c_str(), &db), SQLITE_OK);
    // The trigger is stored in the database file, so it also binds the store's own connection. It
    // counts the trials already stored: with 0 or 1 the insert passes, with 2 it is refused. Other
    // event kinds are let through, so the abort itself can still be recorded.
    const char* trigger =
        "CREATE TRIGGER refuse_third_trial BEFORE INSERT ON events "
        "WHEN NEW.kind = 'trial' AND (SELECT COUNT(*) FROM events WHERE session_id = NEW.session_id AND kind = 'trial') >= 2 "
        "BEGIN SELECT RAISE(ABORT, 'trial storage refused'); END;";
    ASSERT_EQ(sqlite3_exec(db, trigger, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    const auto id = run(fixtures::protocol_with({{"strategy", "random"}, {"max_probes", 10}}));
    // Unlike a refused start, a session that fails midway has an id and keeps its row.
    ASSERT_TRUE(id);
    ASSERT_EQ(report.failed.size(), 1u);
    // The database's own message must survive into the sentence shown to the user.
    EXPECT_NE(report.failed.front().toStdString().find("trial storage refused"), std::string::npos);
    EXPECT_TRUE(report.completed.empty());
    const Json session = store.session(*id);
    EXPECT_EQ(session["status"], "aborted");
    const auto events = store.events(*id);
    EXPECT_EQ(payloads_of(events, "trial").size(), 2u);
    const auto aborted = payloads_of(events, "session_aborted");
    ASSERT_EQ(aborted.size(), 1u);
    EXPECT_EQ(aborted.front()["reason"].get<std::string>(), report.failed.front().toStdString());
}

TEST_F(SimulatedSessionTest, StopAbortsARunningSessionAndStillReportsCompletion) {
    // The worker is built here and not through run, because run returns only after the session has
    // ended and stop must be called before that. The limit of 1000 probes leaves plenty of session
    // to interrupt.
    ExperimentWorker worker(store, fixtures::shipped_subset(64), participant, "evaluation", true,
                            fixtures::protocol_with({{"strategy", "random"}, {"max_probes", 1000}, {"simulation_strength", 0.0}}));
    QObject context;
    fixtures::record_signals(worker, report, &context);
    worker.start();
    // Waiting for the first progress message makes sure the stop meets a running session and not
    // one still being prepared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !report.progress.empty(); }, 60000));
    worker.stop();
    fixtures::run_until_finished(worker, report);
    ASSERT_EQ(report.completed.size(), 1u);
    const Json session = store.session(report.completed.front().toStdString());
    EXPECT_EQ(session["status"], "aborted");
    EXPECT_EQ(payloads_of(store.events(session["id"].get<std::string>()), "session_aborted").front()["reason"],
              "Stopped by participant");
}

// The disk fills as the result is committed: the session is still stored complete with every
// trial and its target revealed, the user is told what was not written, and the next open brings
// the ledger copy level with the database, one whole JSON object per line.
TEST(SimulatedSessionOnAFullDisk, TheCommitStillRevealsAndTheNextOpenRepairsTheLedgerCopy) {
    TempDir folder;
    // The commit's line is cut after 25 bytes; nothing fits after it.
    const tavrin::testing::FillingDisk disk = tavrin::testing::FillingDisk::at_text("\"prediction_locked\"", 25);
    std::optional<std::string> id;
    {
        // The second argument routes the store's file writes through the filling disk; the
        // database is not affected, as the complete record below shows.
        ResearchStore store(folder.path(), disk.call());
        fixtures::WorkerReport report;
        ExperimentWorker worker(store, fixtures::shipped_subset(64), store.create_participant(), "evaluation", true,
                                fixtures::protocol_with({{"strategy", "random"}, {"max_probes", 12}, {"seed", 7}}));
        QObject context;
        fixtures::record_signals(worker, report, &context);
        worker.start();
        fixtures::run_until_finished(worker, report);
        id = worker.session_id();
        ASSERT_TRUE(id);
        EXPECT_TRUE(report.failed.empty()) << report.failed.front().toStdString();
        ASSERT_EQ(report.completed.size(), 1u);
        // One notice for the whole session, although the line for the reveal cannot be written
        // either once the disk is full.
        ASSERT_EQ(report.notices.size(), 1u);
        EXPECT_THAT(report.notices[0].toStdString(),
                    ::testing::StartsWith("Session stored; the ledger copy could not be written: Could not append to "));
        EXPECT_THAT(report.notices[0].toStdString(), ::testing::EndsWith("events.jsonl: No space left on device"));

        const Json session = store.session(*id);
        EXPECT_EQ(session["status"], "complete");
        ASSERT_TRUE(session["target"].is_string());
        // The times keep the order of the protocol even on a full disk: first commit, then reveal.
        EXPECT_GT(session["revealed_ns"].get<std::int64_t>(), session["committed_ns"].get<std::int64_t>());
        const auto kinds = kinds_of(store.events(*id));
        // The database has all its rows: start, lock and reveal beside the trials. Only the copy
        // in the file fell behind.
        EXPECT_EQ(kinds.size(), 3u + static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), "trial")));
        EXPECT_EQ(session["result"]["valid_trials"], kinds.size() - 3);
        EXPECT_EQ(kinds.back(), "ground_truth_revealed");
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "session_aborted"), 0);
        // The copy stopped at the last whole line before the commit.
        EXPECT_EQ(read_file(store.session_dir(*id) / "events.jsonl").back(), '\n');
    }
    // This store has the normal disk again, so opening it can write the lines that are lacking. No
    // difference may then remain between the copy and the database.
    ResearchStore reopened(folder.path());
    EXPECT_THAT(ledger_copy_differences(reopened), ::testing::IsEmpty());
}

}  // namespace
