#include "store_test_support.hpp"

#include <atomic>
#include <set>
#include <thread>

using tavrin::Json;

using Concurrency = StoreTest;

// Two writers share one session while a third thread commits and reveals another: every append
// gets its own consecutive seq, no row is lost, and no operation gives up on a locked database.
TEST_F(Concurrency, ParallelAppendsCommitAndRevealKeepTheLedgerWhole) {
    constexpr int EVENTS_PER_WRITER = 5000;
    const std::string shared = new_session();
    const std::string judged = new_session("blind", false, Json{{"candidate_words", {"oak", "elm"}}});

    std::atomic<int> failures{0};
    std::string first_failure;
    std::mutex failure_mutex;
    auto guarded = [&](auto&& body) {
        return [&, body] {
            try {
                body();
            } catch (const std::exception& error) {
                std::lock_guard lock(failure_mutex);
                if (failures++ == 0) first_failure = error.what();
            }
        };
    };
    std::vector<std::vector<std::int64_t>> seqs(2);
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 2; ++writer) {
        threads.emplace_back(guarded([&, writer] {
            for (int i = 0; i < EVENTS_PER_WRITER; ++i) {
                seqs[writer].push_back(store().append_event(shared, "trial", Json{{"writer", writer}, {"i", i}}));
            }
        }));
    }
    threads.emplace_back(guarded([&] {
        for (int i = 0; i < 50; ++i) store().append_event(judged, "trial", Json{{"i", i}});
        store().commit(judged, Json{{"prediction", "oak"}});
        store().reveal(judged, "elm");
    }));
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(failures.load(), 0) << first_failure;

    const Json events = store().events(shared);
    ASSERT_EQ(events.size(), 2u * EVENTS_PER_WRITER + 1);
    std::vector<int> next_index(2, 0);
    for (std::size_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(events[i].at("seq"), i);
        if (i == 0) continue;
        // Each writer's events appear in its own order.
        const int writer = events[i].at("payload").at("writer");
        EXPECT_EQ(events[i].at("payload").at("i"), next_index[writer]++);
    }
    std::set<std::int64_t> returned(seqs[0].begin(), seqs[0].end());
    returned.insert(seqs[1].begin(), seqs[1].end());
    EXPECT_EQ(returned.size(), 2u * EVENTS_PER_WRITER);
    EXPECT_EQ(*returned.begin(), 1);
    EXPECT_EQ(*returned.rbegin(), 2 * EVENTS_PER_WRITER);

    // The text copy holds the same ledger, in seq order.
    const auto lines = ledger_lines(shared);
    ASSERT_EQ(lines.size(), events.size());
    for (std::size_t i = 0; i < lines.size(); i += 997) {
        EXPECT_EQ(tavrin::parse_json(lines[i]).at("seq"), i);
    }

    const Json judged_record = store().session(judged);
    EXPECT_EQ(judged_record.at("status"), "complete");
    EXPECT_EQ(judged_record.at("target"), "elm");
    EXPECT_EQ(store().events(judged).size(), 53u);
}

// Two store objects on one data directory (as two processes would have) still serialise on the
// database's write lock.
TEST_F(Concurrency, SeparateStoreObjectsNeverShareASeq) {
    const std::string session_id = new_session();
    tavrin::ResearchStore second(data_dir());
    std::thread other([&] {
        for (int i = 0; i < 500; ++i) second.append_event(session_id, "trial", Json{{"from", "second"}});
    });
    for (int i = 0; i < 500; ++i) store().append_event(session_id, "trial", Json{{"from", "first"}});
    other.join();
    const Json events = store().events(session_id);
    ASSERT_EQ(events.size(), 1001u);
    for (std::size_t i = 0; i < events.size(); ++i) ASSERT_EQ(events[i].at("seq"), i);
}
