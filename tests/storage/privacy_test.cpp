// What the store keeps is private to its owner, and what it deletes leaves no trace in the
// database files.
#include "store_test_support.hpp"

#include <sys/stat.h>

namespace fs = std::filesystem;
using tavrin::Json;

namespace {

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps the setuid,
// setgid and sticky bits too, so a stray one also breaks the comparison with 0700 or 0600. If
// lstat fails, the zeroed struct yields 0 after the failure is recorded.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A missing file counts as not holding the text, because the write-ahead log may not exist. The
// search runs over raw bytes, so it also finds remains that SQL queries no longer return.
bool file_holds(const fs::path& path, const std::string& text) {
    std::error_code missing;
    if (!fs::exists(path, missing)) return false;
    return tavrin::read_file(path).find(text) != std::string::npos;
}

}  // namespace

using Privacy = StoreTest;

TEST_F(Privacy, EveryFolderIsOwnerOnlyAndEveryFileOwnerReadable) {
    // With a umask of 0 nothing is stripped from the requested modes, so a file created with the
    // usual 0666 would show up as such. The umask belongs to the whole process and is put back
    // after the block.
    const mode_t previous = ::umask(0);  // the store must not rely on the user's umask
    const fs::path data = root() / "open-umask";
    {
        tavrin::ResearchStore store(data);
        const std::string participant = store.create_participant();
        const std::string session = store.create_session(participant, "calibration", false);
        tavrin::ResponseWindow window;
        window.times = {0.0, 0.1};
        window.series = tavrin::MatrixXfR::Zero(2, 3);
        store.save_window(session, 0, window, Json{{"label", 1}});
        store.commit(session, Json{{"word", "oak"}});
        for (const char* format : {"json", "jsonl", "csv"}) store.export_session(session, format, true);
    }
    ::umask(previous);
    EXPECT_EQ(mode_of(data), 0700u);
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        if (entry.is_directory()) {
            EXPECT_EQ(mode_of(entry.path()), 0700u) << entry.path();
        }
        if (entry.is_regular_file()) {
            EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
            ++files;
        }
    }
    EXPECT_GE(files, 7);  // database, events, window, three exports, a feature copy, the marker
}

TEST_F(Privacy, FilesFoundReadableByOthersBecomePrivateWhenTheStoreWritesThem) {
    const std::string session = new_session();
    const fs::path ledger = store().session_dir(session) / "events.jsonl";
    const fs::path database = store().database_path();
    // The fixture's store is closed first, so the loosened modes are met by a newly opened store.
    close_store();
    // An older ledger or a copied database, readable by everyone.
    for (const fs::path& file : {ledger, database}) ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    tavrin::ResearchStore reopened(data_dir());
    reopened.append_event(session, "note", Json{{"text", "after the copy"}});
    for (const fs::path& file : {ledger, database}) EXPECT_EQ(mode_of(file), 0600u) << file;
}

TEST_F(Privacy, DeletedParticipantLeavesNoBytesInTheDatabaseOrItsLog) {
    // An unusual spelling keeps the byte search from matching unrelated content. The name is
    // planted as id, participant metadata, session metadata and in fifty event payloads.
    const std::string pseudonym = "Zebra-Quokka-7";
    const std::string keeper = store().create_participant("Keeper");
    store().create_participant(pseudonym, Json{{"note", pseudonym}});
    const std::string session = store().create_session(pseudonym, "evaluation", false, Json{{"who", pseudonym}});
    for (int i = 0; i < 50; ++i) store().append_event(session, "trial", Json{{"by", pseudonym}, {"i", i}});
    store().create_session(keeper, "evaluation", false);
    const fs::path database = store().database_path();
    const fs::path log = fs::path(database.string() + "-wal");
    // Proves that the search can find the name before deletion; otherwise the later checks could
    // pass for nothing. Either file will do, because in WAL mode recent commits may still sit only
    // in the log.
    ASSERT_TRUE(file_holds(database, pseudonym) || file_holds(log, pseudonym));

    // Checked before the participant goes, so deleting the session must clear its id by itself. A
    // plain SQLite DELETE can leave old bytes in free pages, which is why the files are searched
    // and not the tables.
    store().delete_session(session);
    EXPECT_FALSE(file_holds(database, session)) << "the session id survived in the database file";
    EXPECT_FALSE(file_holds(log, session)) << "the session id survived in the write-ahead log";
    store().delete_participant(pseudonym);
    EXPECT_FALSE(file_holds(database, pseudonym)) << "the pseudonym survived in the database file";
    EXPECT_FALSE(file_holds(log, pseudonym)) << "the pseudonym survived in the write-ahead log";
    EXPECT_EQ(store().participants().size(), 1u);
}
