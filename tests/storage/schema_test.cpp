/*
 * Checks the folders, tables and settings of a new store, and that its records survive reopening.
 * The first test reads the database through a second connection of its own, beside the fixture's
 * open store.
 */
#include "store_test_support.hpp"

#include "storage/sqlite_database.hpp"

namespace fs = std::filesystem;
using tavrin::SqliteDatabase;

namespace {

std::vector<std::string> names_of(SqliteDatabase& db, const std::string& type) {
    // SQLite's automatic indexes for keys have a null sql column, so the filter leaves only those
    // created by a statement.
    auto rows = db.prepare("SELECT name FROM sqlite_master WHERE type = ? AND sql IS NOT NULL ORDER BY name");
    rows.bind(1, type);
    std::vector<std::string> names;
    while (rows.step()) names.push_back(rows.text(0));
    return names;
}

std::string pragma_text(SqliteDatabase& db, const char* sql) {
    auto row = db.prepare(sql);
    EXPECT_TRUE(row.step());
    return row.text(0);
}

}  // namespace

using StoreSchema = StoreTest;

TEST_F(StoreSchema, NewStoreHasThreeTablesOneIndexVersionOneAndWal) {
    for (const char* folder : {"database", "sessions", "models", "participants", "exports"}) {
        EXPECT_TRUE(fs::is_directory(data_dir() / folder)) << folder;
    }
    EXPECT_EQ(store().database_path(), data_dir() / "database" / "tavrin.sqlite");
    SqliteDatabase db(store().database_path());
    EXPECT_EQ(names_of(db, "table"), (std::vector<std::string>{"events", "participants", "sessions"}));
    EXPECT_EQ(names_of(db, "index"), (std::vector<std::string>{"sessions_participant"}));
    EXPECT_EQ(pragma_text(db, "PRAGMA user_version"), "1");
    EXPECT_EQ(pragma_text(db, "PRAGMA journal_mode"), "wal");
    // Unlike the version and WAL mode, which the file stores, this setting belongs to a
    // connection, so it describes db and not the store's own.
    EXPECT_EQ(pragma_text(db, "PRAGMA foreign_keys"), "1");
}

TEST_F(StoreSchema, ReopeningKeepsTheRecordAndARelativeDataDirBecomesAbsolute) {
    const std::string session_id = new_session();
    const fs::path previous = fs::current_path();
    fs::current_path(root());
    const tavrin::ResearchStore reopened(fs::path("data"));
    // Moving back before the reads means they work only if the path was resolved at construction.
    fs::current_path(previous);
    EXPECT_TRUE(reopened.data_dir().is_absolute());
    EXPECT_EQ(reopened.session(session_id).at("status"), "running");
    EXPECT_EQ(reopened.events(session_id).size(), 1u);
}
