#include "store_test_support.hpp"

#include "core/random.hpp"
#include "storage/sqlite_database.hpp"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

using tavrin::Json;

using CrashSafety = StoreTest;

namespace {

// Appends events numbered 0, 1, 2, ... until killed.
[[noreturn]] void append_forever(const std::filesystem::path& data_dir, const std::string& session_id) {
    try {
        tavrin::ResearchStore store(data_dir);
        for (std::int64_t i = 0;; ++i) store.append_event(session_id, "trial", Json{{"i", i}});
    } catch (...) {
        ::_exit(3);
    }
}

}  // namespace

// A writer killed at random moments never leaves a database that fails to open, nor a ledger with
// a gap or a torn row; the session it was writing becomes "interrupted" on the next start.
TEST_F(CrashSafety, KilledWriterLeavesAGapFreeLedger) {
    constexpr int KILLS = 60;
    tavrin::Random random(20240611);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    const std::string participant = store().create_participant();
    close_store();
    int kills = 0;
    for (; kills < KILLS && std::chrono::steady_clock::now() < deadline; ++kills) {
        std::string session_id;
        {
            tavrin::ResearchStore parent(data_dir());
            session_id = parent.create_session(participant, "evaluation", false, nullptr);
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) append_forever(data_dir(), session_id);
        std::this_thread::sleep_for(std::chrono::microseconds(random.integers(2000, 40000)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own with status " << status;

        tavrin::ResearchStore restarted(data_dir());
        restarted.recover_interrupted();
        const Json events = restarted.events(session_id);
        ASSERT_GE(events.size(), 1u);
        for (std::size_t seq = 0; seq < events.size(); ++seq) {
            ASSERT_EQ(events[seq].at("seq"), seq) << "kill " << kills;
            if (seq > 0) {
                ASSERT_EQ(events[seq].at("payload").at("i"), seq - 1) << "kill " << kills;
            }
        }
        ASSERT_EQ(restarted.session(session_id).at("status"), "interrupted");
    }
    EXPECT_GE(kills, 50);
    tavrin::ResearchStore reopened(data_dir());
    EXPECT_EQ(reopened.sessions().size(), static_cast<std::size_t>(kills));
    tavrin::SqliteDatabase db(reopened.database_path());
    auto check = db.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.text(0), "ok");
}
