/*
 * Takes sessions of the store through commit, reveal, abort and recovery after a restart, and
 * checks the session record together with the event ledger. Refusals are compared by message:
 * failure_of turns the thrown error into a string, so an accepted call reads as "". The order of
 * calls is what is being tested: a reveal needs an earlier commit, and a commit needs a session
 * that is still running.
 */
#include "store_test_support.hpp"

#include <limits>

using tavrin::Json;

namespace {

// The message of the tavrin::Error thrown by `action`, or "" when none is thrown.
template <typename Action>
std::string failure_of(Action&& action) {
    try {
        // Another exception type is not caught here; it leaves the helper and fails the test
        // instead of passing for a refusal.
        action();
    } catch (const tavrin::Error& error) {
        return error.what();
    }
    return "";
}

// Keeps the ledger's order, so comparing with a list checks sequence and count as well as
// presence.
std::vector<std::string> kinds_of(const Json& events) {
    std::vector<std::string> kinds;
    for (const auto& event : events) kinds.push_back(event.at("kind").get<std::string>());
    return kinds;
}

}  // namespace

using CommitReveal = StoreTest;

TEST_F(CommitReveal, CommitLocksTheResultOnceAndRevealFollowsIt) {
    // "oak" is one of the candidate words, so the refusal below can only come from the missing
    // commit, not from the vocabulary check.
    const std::string session_id = new_session("blind", false, Json{{"candidate_words", {"oak", "elm", "ash"}}});
    EXPECT_EQ(failure_of([&] { store().reveal(session_id, "oak"); }),
              "Ground truth can only be revealed after prediction is locked");

    const Json result{{"prediction", "elm"}, {"confidence", 0.9}};
    const std::int64_t committed_ns = store().commit(session_id, result);
    EXPECT_EQ(failure_of([&] { store().commit(session_id, Json{{"prediction", "ash"}}); }),
              "This session cannot commit another prediction");

    // A refused target must not use up the single reveal: the target stays null and "oak" is still
    // accepted afterwards.
    EXPECT_EQ(failure_of([&] { store().reveal(session_id, "pine"); }), "Target must be in this session's vocabulary");
    EXPECT_TRUE(store().session(session_id).at("target").is_null());

    store().reveal(session_id, "oak");
    // "ash" is a candidate too, so this refusal is about the second reveal, not the word.
    EXPECT_EQ(failure_of([&] { store().reveal(session_id, "ash"); }), "Ground truth has already been recorded");

    const Json record = store().session(session_id);
    EXPECT_EQ(record.at("status"), "complete");
    EXPECT_EQ(record.at("result"), result);
    // The time returned by commit, the one in the record and the one on the ledger row must be the
    // same value, not separate clock readings.
    EXPECT_EQ(record.at("committed_ns"), committed_ns);
    EXPECT_EQ(record.at("target"), "oak");
    EXPECT_GT(record.at("revealed_ns").get<std::int64_t>(), committed_ns);

    const Json events = store().events(session_id);
    // Exactly three rows: the two refused reveals before "oak", the second commit and the late
    // reveal left no trace.
    EXPECT_EQ(kinds_of(events),
              (std::vector<std::string>{"session_started", "prediction_locked", "ground_truth_revealed"}));
    EXPECT_EQ(events[1].at("payload"), result);
    EXPECT_EQ(events[1].at("timestamp_ns"), committed_ns);
    EXPECT_EQ(events[2].at("payload"), (Json{{"target", "oak"}}));
    EXPECT_EQ(events[2].at("timestamp_ns"), record.at("revealed_ns"));
}

TEST_F(CommitReveal, RefusedCommitsChangeNothing) {
    const std::string session_id = new_session();
    // An id that belongs to no session gets the same message as a second commit.
    EXPECT_EQ(failure_of([&] { store().commit(std::string(32, 'c'), Json::object()); }),
              "This session cannot commit another prediction");
    // NaN has no JSON form, so this result cannot be stored. Only the fact of an error is checked,
    // not its wording.
    EXPECT_NE(failure_of([&] { store().commit(session_id, Json{{"p", std::numeric_limits<double>::quiet_NaN()}}); }),
              "");
    const Json record = store().session(session_id);
    EXPECT_EQ(record.at("status"), "running");
    EXPECT_TRUE(record.at("result").is_null());
    // The single row is the one written when the session was created.
    EXPECT_EQ(store().events(session_id).size(), 1u);
    // Without candidate words any target may be revealed.
    store().commit(session_id, Json::object());
    store().reveal(session_id, "anything");
    EXPECT_EQ(store().session(session_id).at("target"), "anything");
}

TEST_F(CommitReveal, AbortStopsOnlyAnUncommittedSessionButIsAlwaysRecorded) {
    const std::string open_session = new_session();
    store().abort(open_session);
    EXPECT_EQ(store().session(open_session).at("status"), "aborted");
    EXPECT_EQ(store().events(open_session).back().at("payload"), (Json{{"reason", "Stopped by participant"}}));
    EXPECT_EQ(failure_of([&] { store().commit(open_session, Json::object()); }),
              "This session cannot commit another prediction");

    const std::string committed = new_session();
    store().commit(committed, Json::object());
    // The ledger gains the abort with its reason, but the status stays "complete", so a locked
    // prediction is not undone.
    store().abort(committed, "Camera lost");
    EXPECT_EQ(store().session(committed).at("status"), "complete");
    const Json last = store().events(committed).back();
    EXPECT_EQ(last.at("kind"), "session_aborted");
    EXPECT_EQ(last.at("payload"), (Json{{"reason", "Camera lost"}}));
}

TEST_F(CommitReveal, RecoveryMarksRunningSessionsInterruptedAndBlocksTheirCommit) {
    // One session in each state: recovery may change the running one and must leave the other two
    // as they are.
    const std::string left_running = new_session();
    const std::string finished = new_session();
    store().commit(finished, Json::object());
    const std::string aborted = new_session();
    store().abort(aborted);

    // A new start-up on the same data directory.
    tavrin::ResearchStore restarted(data_dir());
    restarted.recover_interrupted();
    EXPECT_EQ(restarted.session(left_running).at("status"), "interrupted");
    EXPECT_EQ(restarted.session(finished).at("status"), "complete");
    EXPECT_EQ(restarted.session(aborted).at("status"), "aborted");
    EXPECT_EQ(failure_of([&] { restarted.commit(left_running, Json::object()); }),
              "This session cannot commit another prediction");
    EXPECT_EQ(failure_of([&] { restarted.reveal(left_running, "oak"); }),
              "Ground truth can only be revealed after prediction is locked");
}
