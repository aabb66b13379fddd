#pragma once

#include "contracts/response_window.hpp"
#include "core/json.hpp"
#include "core/line_file_io.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// The local research record: participants, sessions, each session's ordered event ledger, response
// windows, and the locked result and revealed target of each session. Every operation opens its
// own database connection, so one store serves the GUI thread, the worker and the job thread.
//
// Records come back as JSON objects with the table's columns in order (JSON columns decoded,
// `simulated` as a boolean); lists come back as JSON arrays.
class SqliteDatabase;
enum class Durability;

// A stored session for lists: its record without the metadata's `candidate_words` (a whole
// vocabulary per session, too much to decode for every list), and the whole record, those
// words included, as compact JSON text to search in.
struct SessionSummary {
    Json record;
    std::string text;
    // The session's "trial" events: the result's `trials` when it has one, else the count in the
    // ledger (a stopped session keeps its trials but has no result).
    std::int64_t trials = 0;
};

class ResearchStore {
public:
    // Makes the data directory absolute, creates database, participants, models, sessions and
    // exports when missing, and creates or opens database/tavrin.sqlite. Then every session's
    // events.jsonl catches up with the database (a copy that a full disk or a killed process
    // left behind). `ledger_write` writes the copies (the system's write unless a test fails it).
    explicit ResearchStore(const std::filesystem::path& data_dir, WriteCall ledger_write = {});
    ~ResearchStore();

    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::filesystem::path& database_path() const { return database_path_; }

    // Every "running" session becomes "interrupted"; called once at start-up.
    void recover_interrupted();

    // Without a pseudonym: P001, P002, ... (the smallest free number). Returns the id.
    std::string create_participant(const std::optional<std::string>& pseudonym = std::nullopt,
                                   const Json& metadata = nullptr);
    // All participants by id, each with its session count under `sessions`.
    Json participants() const;

    // Inserts a "running" session, creates its folder and appends "session_started". Returns the id.
    std::string create_session(const std::string& participant_id, const std::string& mode, bool simulated,
                               const Json& metadata = nullptr);
    // sessions/{id}; the id must be 32 lower-case hexadecimal digits ("Invalid session identifier").
    std::filesystem::path session_dir(const std::string& session_id) const;

    // The database is the record: an operation that stored its rows succeeds even when the copy of
    // the ledger in events.jsonl could not be written; the failure is logged, the copy keeps whole
    // lines only and catches up later. An operation that throws has changed nothing in the database.

    // Appends to the ledger and to events.jsonl; returns the event's sequence number.
    std::int64_t append_event(const std::string& session_id, const std::string& kind, const Json& payload,
                              std::optional<std::int64_t> timestamp_ns = std::nullopt);
    // Writes window_{NNNNN}.npz, then appends a "window" event.
    void save_window(const std::string& session_id, std::int64_t trial_index, const ResponseWindow& window,
                     const Json& label_metadata = nullptr);

    // Locks the session's result once; returns the commit time in monotonic nanoseconds.
    std::int64_t commit(const std::string& session_id, const Json& result);
    // Records the true target, only after the commit.
    void reveal(const std::string& session_id, const std::string& target);
    // Stops an uncommitted session; a committed one stays "complete". The event is appended always.
    void abort(const std::string& session_id, const std::string& reason = "Stopped by participant");

    // Why the session's events.jsonl is behind its ledger, when its last write in this process failed.
    std::optional<std::string> ledger_copy_problem(const std::string& session_id) const;

    // Newest first, optionally filtered by participant and by `simulated`.
    Json sessions(const std::optional<std::string>& participant_id = std::nullopt,
                  std::optional<bool> simulated = std::nullopt) const;
    // All sessions, newest first, as summaries; far quicker than `sessions()` on big vocabularies.
    std::vector<SessionSummary> session_summaries() const;
    // The ids of all sessions, newest first.
    std::vector<std::string> session_ids() const;
    // One session; an unknown id is an error naming it.
    Json session(const std::string& session_id) const;
    // The number of "trial" events in a session's ledger (0 for an unknown session).
    std::int64_t trial_event_count(const std::string& session_id) const;
    // The ledger in sequence order: session_id, seq, timestamp_ns, kind, payload.
    Json events(const std::string& session_id) const;

    // Writes exports/{session}.{json|jsonl|csv}; with `include_features` also copies the window
    // files into exports/{session}_features/. Returns the export file's path.
    std::filesystem::path export_session(const std::string& session_id, const std::string& format = "json",
                                         bool include_features = false) const;

    // Removes raw video and replay files; events, windows and sample chunks stay.
    void delete_recordings(const std::string& session_id);
    // Removes the session, its folder, its exports, and the models trained on it.
    void delete_session(const std::string& session_id);
    // Removes a participant with all their sessions, their folder and their models.
    void delete_participant(const std::string& participant_id);
    // Removes every participant, export, model and cache entry, then compacts the database.
    void delete_all();

private:
    std::int64_t append_encoded(const std::string& session_id, const std::string& kind,
                                const std::string& payload_text, std::int64_t timestamp_ns);
    // Runs `change` and inserts the event in one immediate transaction, then mirrors the event
    // into events.jsonl. Returns the event's sequence number.
    std::int64_t record_event(const std::string& session_id, const std::string& kind, const std::string& payload_text,
                              std::int64_t timestamp_ns, Durability durability,
                              const std::function<void(SqliteDatabase&)>& change);
    // Brings the session's events.jsonl up to `newest_seq` and notes or clears its copy problem.
    void copy_ledger(const std::string& session_id, std::int64_t newest_seq,
                     const std::function<std::string(std::int64_t)>& lines_after);
    // The session's rows after `after_seq` as events.jsonl lines, from the database.
    std::string ledger_lines_after(const std::string& session_id, std::int64_t after_seq) const;
    void catch_up_ledger_copies();
    // Leaves no trace of deleted rows in the database file or its write-ahead log.
    void forget_deleted_rows() const;

    std::filesystem::path data_dir_;
    std::filesystem::path database_path_;
    // An idle connection that runs no operation. While one connection stays open, the shared
    // write-ahead-log index survives between operations, so each operation's own connection opens
    // without rebuilding it and closes without a full checkpoint.
    std::unique_ptr<SqliteDatabase> keep_alive_;
    WriteCall ledger_write_;
    // Keeps events.jsonl lines in sequence order for the appends of this process.
    std::mutex ledger_mutex_;
    mutable std::mutex copy_problems_mutex_;
    std::map<std::string, std::string> copy_problems_;
};

}  // namespace tavrin
