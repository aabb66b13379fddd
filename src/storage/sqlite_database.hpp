#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tavrin {

// One prepared statement. Values are always bound, never spliced into the SQL text.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind_null(int index);
    SqliteStatement& bind(int index, const std::optional<std::int64_t>& value);

    // True while a row is available; throws tavrin::Error with the database's message on failure.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    // Columns are numbered from 0.
    bool is_null(int column) const;
    std::string text(int column) const;
    std::int64_t integer(int column) const;
    std::optional<std::int64_t> optional_integer(int column) const;
    std::optional<std::string> optional_text(int column) const;

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

// How far a commit waits for the disk. In write-ahead-log mode both keep the database intact
// through crashes and power loss; Normal may lose the last commits to a power loss (never to a
// killed process), Full syncs the log at every commit and so also makes all earlier commits durable.
enum class Durability { Normal, Full };

// One connection, opened for a single operation: foreign keys on, 15 s wait for a locked database.
class SqliteDatabase {
public:
    explicit SqliteDatabase(const std::filesystem::path& path, Durability durability = Durability::Normal);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    SqliteStatement prepare(std::string_view sql) { return SqliteStatement(db_, sql); }
    // Runs fixed SQL text (no outside values); throws with the database's message.
    void execute(const char* sql);
    // Rows changed by the last statement.
    std::int64_t changes() const;

private:
    sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE takes the write lock up front, so a read-check-write sequence cannot interleave
// with another writer. Rolled back unless committed.
class ImmediateTransaction {
public:
    explicit ImmediateTransaction(SqliteDatabase& db);
    ~ImmediateTransaction();
    ImmediateTransaction(const ImmediateTransaction&) = delete;
    ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;

    void commit();

private:
    SqliteDatabase& db_;
    bool open_ = true;
};

}  // namespace tavrin
