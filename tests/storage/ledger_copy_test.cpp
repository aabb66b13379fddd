// The database is the record; events.jsonl copies it in whole lines and catches up with it.
#include "store_test_support.hpp"

#include "support/filling_disk.hpp"
#include "support/ledger_invariants.hpp"

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using tavrin::Json;
using tavrin::testing::FillingDisk;
using ::testing::HasSubstr;

using LedgerCopy = StoreTest;

namespace {

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

tavrin::ResponseWindow small_window() {
    tavrin::ResponseWindow window;
    window.times = {0.0};
    window.series = tavrin::MatrixXfR::Zero(1, 2);
    window.baseline = {0.0f, 0.0f};
    window.vector = {0.0f};
    window.quality = 1.0;
    window.valid = true;
    return window;
}

}  // namespace

// The disk fills while a session is stored: every operation whose rows reached the database
// succeeds, the copy keeps whole lines only, and once there is room again the next write brings
// it level with the database.
TEST_F(LedgerCopy, AFullDiskNeverFailsAStoredOperationNorCutsALine) {
    FillingDisk disk = FillingDisk::empty();
    tavrin::ResearchStore full(data_dir(), disk.call());
    const std::string id = full.create_session(full.create_participant(), "evaluation", false,
                                               Json{{"candidate_words", {"oak", "elm"}}});
    full.append_event(id, "trial", Json{{"trial_index", 0}});
    const std::string before = file_text(full.session_dir(id) / "events.jsonl");

    disk.fill(20);  // the next line is cut after 20 bytes
    EXPECT_EQ(full.append_event(id, "trial", Json{{"trial_index", 1}}), 2);
    EXPECT_GT(full.commit(id, Json{{"prediction", "oak"}}), 0);
    full.reveal(id, "oak");
    EXPECT_GE(disk.failed_writes(), 3);
    EXPECT_EQ(full.session(id)["status"], "complete");
    EXPECT_EQ(full.session(id)["target"], "oak");
    EXPECT_EQ(full.events(id).size(), 5u);
    EXPECT_EQ(file_text(full.session_dir(id) / "events.jsonl"), before);
    ASSERT_TRUE(full.ledger_copy_problem(id).has_value());
    EXPECT_THAT(*full.ledger_copy_problem(id), HasSubstr("events.jsonl: No space left on device"));

    disk.free_space();
    full.append_event(id, "note", Json::object());
    EXPECT_THAT(ledger_copy_differences(full), ::testing::IsEmpty());
    EXPECT_FALSE(full.ledger_copy_problem(id).has_value());
}

// A copy left behind (by a full disk that no later write found freed, or by a process killed
// between the database and the copy, which may also leave a cut line) is level with the database
// after the next open.
TEST_F(LedgerCopy, TheNextOpenBringsACopyLeftBehindLevelWithTheDatabase) {
    std::string behind;
    std::string cut;
    {
        FillingDisk disk = FillingDisk::empty();
        tavrin::ResearchStore full(data_dir(), disk.call());
        const std::string participant = full.create_participant();
        behind = full.create_session(participant, "evaluation", false);
        cut = full.create_session(participant, "evaluation", false);
        full.append_event(cut, "trial", Json{{"trial_index", 0}});
        disk.fill();
        for (int i = 0; i < 3; ++i) full.append_event(behind, "trial", Json{{"trial_index", i}});
        full.commit(behind, Json{{"prediction", nullptr}});
        full.append_event(cut, "trial", Json{{"trial_index", 1}});
    }
    // The process that stored the row died halfway through its line.
    std::ofstream(store().session_dir(cut) / "events.jsonl", std::ios::binary | std::ios::app) << "{\"seq\":2,\"timest";
    tavrin::ResearchStore reopened(data_dir());
    EXPECT_THAT(ledger_copy_differences(reopened), ::testing::IsEmpty());
    EXPECT_EQ(ledger_lines(behind).size(), 5u);
    EXPECT_EQ(ledger_lines(cut).size(), 3u);
}

// An operation that fails has changed nothing: no row, and no file or folder without its row.
TEST_F(LedgerCopy, AFailedOperationLeavesNoRowAndNoFile) {
    const std::string participant = store().create_participant();
    EXPECT_THROW(store().create_session("Ghost", "blind", false), tavrin::Error);
    EXPECT_TRUE(fs::is_empty(data_dir() / "sessions"));

    // A window for a session the database does not hold: its row is refused, so its file goes.
    const std::string unknown = "0123456789abcdef0123456789abcdef";
    fs::create_directories(data_dir() / "sessions" / unknown);
    EXPECT_THROW(store().save_window(unknown, 0, small_window()), tavrin::Error);
    EXPECT_TRUE(fs::is_empty(data_dir() / "sessions" / unknown));
    EXPECT_TRUE(store().sessions(participant).empty());
}
