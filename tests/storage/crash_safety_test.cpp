#include "store_test_support.hpp"

#include "core/random.hpp"
#include "storage/sqlite_database.hpp"
#include "support/ledger_invariants.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using tavrin::Json;

using CrashSafety = StoreTest;

namespace {

// Runs sessions through every ledger-changing operation until killed, reporting one byte on
// `progress` after each operation that returned.
[[noreturn]] void write_sessions_forever(const std::filesystem::path& data_dir, const std::string& participant,
                                         int progress) {
    ::fcntl(progress, F_SETFL, O_NONBLOCK);  // a full pipe must never stop the writer
    auto report = [progress] { [[maybe_unused]] const auto ignored = ::write(progress, "+", 1); };
    try {
        tavrin::ResearchStore store(data_dir);
        tavrin::Random random(static_cast<std::uint64_t>(::getpid()));
        for (std::int64_t i = 0;; ++i) {
            const std::string session = store.create_session(participant, "evaluation", false, nullptr);
            report();
            for (std::int64_t k = random.integers(0, 4); k > 0; --k) {
                store.append_event(session, "trial", Json{{"i", k}});
                report();
            }
            if (random.uniform() < 0.25) {
                store.abort(session);
                report();
                continue;
            }
            store.commit(session, Json{{"word", "w"}, {"i", i}});
            report();
            if (random.uniform() < 0.7) {
                store.reveal(session, "w");
                report();
            }
            if (random.uniform() < 0.2) {
                store.abort(session);  // after a commit: recorded, status stays "complete"
                report();
            }
        }
    } catch (...) {
        ::_exit(3);
    }
}

}  // namespace

// A writer killed at random moments after it has written never leaves a database that fails to
// open, nor a session whose state and ledger disagree, nor an events.jsonl that differs from the
// ledger once the store is opened again: every "complete" session has its
// "prediction_locked" row, every revealed one its "ground_truth_revealed" row after the lock, every
// session its "session_started" row, and sequence numbers have no gap.
TEST_F(CrashSafety, KilledWriterLeavesStateAndLedgerInStep) {
    constexpr int KILLS = 50;
    tavrin::Random random(20240611);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    const std::string participant = store().create_participant();
    close_store();
    int kills = 0;
    while (kills < KILLS && std::chrono::steady_clock::now() < deadline) {
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_ends[0]);
            write_sessions_forever(data_dir(), participant, pipe_ends[1]);
        }
        ::close(pipe_ends[1]);
        // Wait for the writer's first finished operation, so the kill lands inside its work.
        char first = 0;
        const bool wrote = ::read(pipe_ends[0], &first, 1) == 1;
        if (wrote) std::this_thread::sleep_for(std::chrono::microseconds(random.integers(0, 30000)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipe_ends[0]);
        ASSERT_TRUE(wrote) << "writer ended before its first operation with status " << status;
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own with status " << status;
        ++kills;

        tavrin::ResearchStore restarted(data_dir());
        const auto violations = ledger_violations(restarted);
        ASSERT_TRUE(violations.empty()) << "kill " << kills << ": " << violations.front();
        // A kill between the database's commit and the copy is caught up by the next open.
        const auto differences = ledger_copy_differences(restarted);
        ASSERT_TRUE(differences.empty()) << "kill " << kills << ": " << differences.front();
    }
    EXPECT_GE(kills, KILLS);
    tavrin::ResearchStore reopened(data_dir());
    reopened.recover_interrupted();
    for (const auto& session : reopened.sessions()) EXPECT_NE(session.at("status"), "running");
    EXPECT_TRUE(ledger_violations(reopened).empty());
    tavrin::SqliteDatabase db(reopened.database_path());
    auto check = db.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.text(0), "ok");
}
