#include "storage/database_schema.hpp"

namespace tavrin {

namespace {

constexpr const char* CREATE_TABLES = R"sql(
CREATE TABLE IF NOT EXISTS participants (
    id TEXT PRIMARY KEY,
    created TEXT NOT NULL,
    metadata TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    participant_id TEXT NOT NULL REFERENCES participants(id) ON DELETE CASCADE,
    mode TEXT NOT NULL,
    simulated INTEGER NOT NULL,
    created TEXT NOT NULL,
    status TEXT NOT NULL,
    metadata TEXT NOT NULL,
    result TEXT,
    committed_ns INTEGER,
    target TEXT,
    revealed_ns INTEGER
);
CREATE TABLE IF NOT EXISTS events (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    timestamp_ns INTEGER NOT NULL,
    kind TEXT NOT NULL,
    payload TEXT NOT NULL,
    PRIMARY KEY (session_id, seq)
);
CREATE INDEX IF NOT EXISTS sessions_participant ON sessions(participant_id);
)sql";

}  // namespace

void ensure_schema(SqliteDatabase& db) {
    // The journal mode is stored in the database file, so one switch serves every later connection.
    db.prepare("PRAGMA journal_mode = WAL").run();
    ImmediateTransaction transaction(db);
    db.execute(CREATE_TABLES);
    std::int64_t current_version = 0;
    {
        auto version = db.prepare("PRAGMA user_version");
        if (version.step()) current_version = version.integer(0);
    }
    if (current_version == 0) {
        // PRAGMA takes no bound parameters; the value is our own constant.
        db.execute(("PRAGMA user_version = " + std::to_string(STORE_SCHEMA_VERSION)).c_str());
    }
    transaction.commit();
}

}  // namespace tavrin
