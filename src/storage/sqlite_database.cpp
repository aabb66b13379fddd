/*
 * Wraps SQLite's C handles in objects that release them and turns failing result codes into Error.
 * The usual path is to open a database, prepare a statement, bind its values, step, and read
 * columns while a row is current. Statements and transactions refer to the connection without
 * owning it, so they must be destroyed before it: sqlite3_close refuses to close while a statement
 * is still alive.
 */
#include "storage/sqlite_database.hpp"

#include "core/error.hpp"

#include <sqlite3.h>

namespace tavrin {

namespace {

constexpr int BUSY_TIMEOUT_MS = 15000;

[[noreturn]] void fail(sqlite3* db) { throw Error(db != nullptr ? sqlite3_errmsg(db) : "Out of memory"); }

}  // namespace

// The length is passed explicitly, so the text need not end in a zero byte. Only the first
// statement in it is compiled. On failure SQLite leaves the handle null, so throwing here leaks
// nothing.
SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
        fail(db_);
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away before
    // step. Bind everything before the first step: SQLite refuses to bind to a running statement,
    // and this class has no reset.
    if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
        fail(db_);
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail(db_);
    return *this;
}

SqliteStatement& SqliteStatement::bind_null(int index) {
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK) fail(db_);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bind_null(index);
}

bool SqliteStatement::step() {
    const int status = sqlite3_step(statement_);
    if (status == SQLITE_ROW) return true;
    if (status == SQLITE_DONE) return false;
    fail(db_);
}

void SqliteStatement::run() {
    // Any rows that do come back are dropped.
    while (step()) {
    }
}

bool SqliteStatement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::string SqliteStatement::text(int column) const {
    // The text is fetched before its size because fetching may convert the value, and the size
    // must be that of the converted bytes. Using the size keeps embedded zero bytes. NULL reads as
    // an empty string.
    const auto* bytes = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes), size);
}

// NULL reads as 0; optional_integer tells the two apart.
std::int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::optional<std::int64_t> SqliteStatement::optional_integer(int column) const {
    if (is_null(column)) return std::nullopt;
    return integer(column);
}

std::optional<std::string> SqliteStatement::optional_text(int column) const {
    // The type is asked for first, since SQLite leaves it undefined once text has converted the
    // column.
    if (is_null(column)) return std::nullopt;
    return text(column);
}

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path, Durability durability) {
    // NOMUTEX drops the connection's own locking, so two threads must not use it at the same time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails. The message belongs to it
        // and is copied before the close.
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "Out of memory";
        sqlite3_close(db_);
        throw Error(message);
    }
    try {
        sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
        execute("PRAGMA foreign_keys = ON");
        // Deleted rows are overwritten with zeros, so a deleted participant leaves no bytes behind.
        execute("PRAGMA secure_delete = ON");
        execute(durability == Durability::Full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the connection is closed
        // here.
        sqlite3_close(db_);
        throw;
    }
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close(db_); }

void SqliteDatabase::execute(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_);
}

std::int64_t SqliteDatabase::changes() const { return sqlite3_changes64(db_); }

ImmediateTransaction::ImmediateTransaction(SqliteDatabase& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }

ImmediateTransaction::~ImmediateTransaction() {
    if (!open_) return;
    try {
        db_.execute("ROLLBACK");
    } catch (...) {
        // The connection closes right after; SQLite rolls back an open transaction on close.
    }
}

void ImmediateTransaction::commit() {
    db_.execute("COMMIT");
    // Cleared only after COMMIT succeeds; if it throws, the destructor still rolls back.
    open_ = false;
}

}  // namespace tavrin
