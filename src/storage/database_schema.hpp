#pragma once

#include "storage/sqlite_database.hpp"

namespace tavrin {

// The schema version kept in the database's user version.
inline constexpr int STORE_SCHEMA_VERSION = 1;

// Switches the database to write-ahead logging and creates the three tables and the participant
// index where missing, so an existing database is opened unchanged.
void ensure_schema(SqliteDatabase& db);

}  // namespace tavrin
