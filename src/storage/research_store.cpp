/*
 * Keeps participants, sessions and their events in an SQLite database, with the larger files
 * beside it under one data directory. A session's steps, from creation through commit and reveal
 * or abort, go through record_event, which stores the change and its ledger row in one transaction
 * and then refreshes the plain-text copy. The database is the record; the copy may lag and catches
 * up later. A prediction must be committed before its target can be revealed. Deletion checks
 * paths first, then removes files, then rows. ledger_mutex_ serialises ledger writes, and
 * copy_problems_mutex_ guards the remembered copy failures.
 */
#include "storage/research_store.hpp"

#include "config/data_directory.hpp"
#include "config/log.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/random.hpp"
#include "storage/contained_folder.hpp"
#include "storage/database_schema.hpp"
#include "storage/identifiers.hpp"
#include "storage/ledger_mirror.hpp"
#include "storage/recording_files.hpp"
#include "storage/safe_removal.hpp"
#include "storage/session_export.hpp"
#include "storage/sqlite_database.hpp"
#include "storage/store_json.hpp"
#include "storage/trained_models.hpp"
#include "storage/window_file.hpp"

#include <algorithm>
#include <array>
#include <fnmatch.h>
#include <set>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 5> STORE_FOLDERS{"database", "sessions", "models", "participants", "exports"};
constexpr std::array<std::string_view, 6> MODES{"calibration",     "evaluation", "semantic_gradient",
                                                "letter_gradient", "blind",      "recognition"};

// Window files are a few hundred kilobytes; anything far larger is not one the store wrote.
constexpr std::uint64_t MAX_WINDOW_FILE_BYTES = 256ull << 20;

// Rows are read by position: metadata is column 6, result 7, target 9. Adding or moving a column
// here means changing the indexes in session_record and in session_summaries.
constexpr const char* SESSION_COLUMNS =
    "id, participant_id, mode, simulated, created, status, metadata, result, committed_ns, target, revealed_ns";

// A NULL column becomes JSON null, so a record has the same keys whether or not the session was
// committed or revealed.
Json optional_json(const std::optional<std::string>& text) { return text ? parse_json(*text) : Json(nullptr); }

Json optional_number(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// Reads one row selected with SESSION_COLUMNS, with its metadata as given.
Json session_record(const SqliteStatement& row, Json metadata) {
    Json record = Json::object();
    record["id"] = row.text(0);
    record["participant_id"] = row.text(1);
    record["mode"] = row.text(2);
    record["simulated"] = row.integer(3) != 0;
    record["created"] = row.text(4);
    record["status"] = row.text(5);
    record["metadata"] = std::move(metadata);
    record["result"] = optional_json(row.optional_text(7));
    record["committed_ns"] = optional_number(row.optional_integer(8));
    const auto target = row.optional_text(9);
    // The target is stored as plain text and only wrapped here, unlike the result, which is stored
    // as JSON text and has to be parsed.
    record["target"] = target ? Json(*target) : Json(nullptr);
    record["revealed_ns"] = optional_number(row.optional_integer(10));
    return record;
}

// The "trial" events of one session; the ledger's key makes this a range scan of that session.
std::int64_t count_trial_events(SqliteDatabase& db, const std::string& session_id) {
    auto count = db.prepare("SELECT COUNT(*) FROM events WHERE session_id = ? AND kind = 'trial'");
    count.bind(1, session_id);
    return count.step() ? count.integer(0) : 0;
}

// Reads one row selected with SESSION_COLUMNS.
Json session_record(const SqliteStatement& row) { return session_record(row, parse_json(row.text(6))); }

// The metadata of a row selected with SESSION_COLUMNS without its candidate words, which are
// skipped as text and never decoded.
Json metadata_without_words(const std::string& metadata_text) {
    // When without_member gives nothing, the text is decoded in full and the key erased
    // afterwards, so both ways end without the words. Metadata that is not an object is returned
    // as parsed.
    if (auto rest = without_member(metadata_text, "candidate_words")) return parse_json(*rest);
    Json metadata = parse_json(metadata_text);
    if (metadata.is_object()) metadata.erase("candidate_words");
    return metadata;
}

// The record as compact JSON text in its own key order, with the stored metadata text in place of
// its (reduced) metadata.
std::string record_text_with_metadata(const Json& record, const std::string& metadata_text) {
    std::string text = "{";
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it != record.begin()) text += ',';
        text += Json(it.key()).dump();
        text += ':';
        // The stored metadata is spliced in as it stands, which keeps its candidate words without
        // decoding them; it must be valid JSON for the result to be. For the other values, bytes
        // that are not valid UTF-8 are replaced, where the default handler would throw.
        text += it.key() == "metadata" ? metadata_text : it.value().dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return text + '}';
}

// Metadata is stored as a JSON object; none stands for an empty one.
std::string encode_metadata(const Json& metadata, const char* what) {
    if (metadata.is_null()) return "{}";
    if (!metadata.is_object()) throw InvalidArgument(std::string(what) + " metadata must be a JSON object");
    return store_dumps(metadata);
}

// Keys of a "window" event that describe the stored file; labels may add keys, never replace these.
// `trial_index` is left to the caller: the worker records there the logical probe index, which
// differs from the file number once a presentation has been repeated.
constexpr std::array<std::string_view, 3> WINDOW_EVENT_KEYS{"file", "valid", "quality"};

// save_window merges the labels after its own keys, so without this check a label such as
// {"quality": 1} would overwrite the measured value. Null labels pass.
void require_own_keys_kept(const Json& label_metadata) {
    if (!label_metadata.is_object()) return;
    for (const auto key : WINDOW_EVENT_KEYS) {
        if (label_metadata.contains(key)) {
            throw InvalidArgument("Window labels cannot replace the store's own key '" + std::string(key) + "'");
        }
    }
}

// Copies the session's window files into an export folder, keeping their file times. Only files
// the store wrote itself are copied, and each is read without following a link.
void copy_window_files(const fs::path& session_dir, const fs::path& destination, const fs::path& data_dir) {
    std::error_code error;
    // A session folder that is missing or is not a directory means there is nothing to copy and is
    // not an error.
    if (!fs::is_directory(fs::symlink_status(session_dir, error))) return;
    require_folder_inside(session_dir, data_dir);
    create_private_directories(destination);
    for (const auto& entry : fs::directory_iterator(session_dir)) {
        const std::string name = entry.path().filename().string();
        if (::fnmatch("window_*.npz", name.c_str(), 0) != 0 || entry.is_symlink() || !entry.is_regular_file()) {
            continue;
        }
        // Repeated for each file, because the condition has to hold at every write and not just at
        // the first.
        require_folder_inside(destination, data_dir);
        const fs::path target = destination / name;
        write_file_atomic(target, read_file_no_follow(entry.path(), MAX_WINDOW_FILE_BYTES));
        // Set after the write, which by itself would leave the time of the export on the copy.
        fs::last_write_time(target, fs::last_write_time(entry.path()));
    }
}

}  // namespace

ResearchStore::ResearchStore(const fs::path& data_dir, WriteCall ledger_write)
    : data_dir_(fs::absolute(data_dir).lexically_normal()),
      database_path_(data_dir_ / "database" / "tavrin.sqlite"),
      ledger_write_(ledger_write ? std::move(ledger_write) : system_write()) {
    // The order matters: the directory is adopted before the store creates anything in it, the
    // folders exist before the database file, and the schema is in place before the ledger copies
    // are compared with the events table.
    adopt_data_directory(data_dir_);
    for (const char* folder : STORE_FOLDERS) create_private_directories(data_dir_ / folder);
    // SQLite gives its log and index files the database file's mode, so one private file covers all three.
    create_private_file(database_path_);
    {
        SqliteDatabase db(database_path_);
        ensure_schema(db);
    }
    // In write-ahead mode SQLite checkpoints and deletes the log when the last connection closes.
    // This connection stays open for the store's lifetime, so the short-lived connections of the
    // methods are not the last one and do not trigger that on each call.
    keep_alive_ = std::make_unique<SqliteDatabase>(database_path_);
    catch_up_ledger_copies();
}

// Destroying keep_alive_ needs SqliteDatabase as a complete type, which this source file includes.
ResearchStore::~ResearchStore() = default;

// Call this only while no session is being run: it marks every row still 'running', whoever
// started it. A marked session can no longer commit, since commit requires 'running'. The change
// adds no ledger event.
void ResearchStore::recover_interrupted() {
    SqliteDatabase db(database_path_);
    db.prepare("UPDATE sessions SET status = 'interrupted' WHERE status = 'running'").run();
}

std::string ResearchStore::create_participant(const std::optional<std::string>& pseudonym, const Json& metadata) {
    // The pseudonym becomes a folder name as well as a key, so it is checked before any use. The
    // metadata is encoded before the transaction too, so a refusal happens without holding the
    // write lock.
    if (pseudonym) require_pseudonym(*pseudonym);
    const std::string metadata_text = encode_metadata(metadata, "Participant");
    const std::string created = utc_now_text();
    std::string id;
    {
        SqliteDatabase db(database_path_);
        // The free default number is chosen under the write lock, so two callers cannot pick the same.
        ImmediateTransaction transaction(db);
        if (pseudonym) {
            id = *pseudonym;
            // Checked under the write lock, so the refusal names the pseudonym instead of the
            // database's constraint.
            auto existing = db.prepare("SELECT 1 FROM participants WHERE id = ?");
            existing.bind(1, id);
            if (existing.step()) throw Error(id + " already exists");
        } else {
            std::set<std::string> taken;
            auto rows = db.prepare("SELECT id FROM participants");
            while (rows.step()) taken.insert(rows.text(0));
            id = next_default_pseudonym(taken);
        }
        db.prepare("INSERT INTO participants (id, created, metadata) VALUES (?, ?, ?)")
            .bind(1, id)
            .bind(2, created)
            .bind(3, metadata_text)
            .run();
        transaction.commit();
    }
    // Made only after the commit, so a refused pseudonym leaves no folder behind.
    create_private_directories(data_dir_ / "participants" / id);
    return id;
}

Json ResearchStore::participants() const {
    SqliteDatabase db(database_path_);
    // The subquery gives a count of 0 for a participant without sessions, whom an inner join would
    // drop from the list.
    auto rows = db.prepare(
        "SELECT p.id, p.created, p.metadata, "
        "(SELECT COUNT(*) FROM sessions s WHERE s.participant_id = p.id) "
        "FROM participants p ORDER BY p.id");
    Json list = Json::array();
    while (rows.step()) {
        Json record = Json::object();
        record["id"] = rows.text(0);
        record["created"] = rows.text(1);
        record["metadata"] = parse_json(rows.text(2));
        record["sessions"] = rows.integer(3);
        list.push_back(std::move(record));
    }
    return list;
}

std::string ResearchStore::create_session(const std::string& participant_id, const std::string& mode,
                                          bool simulated, const Json& metadata) {
    // The table accepts any text as mode, so this is where an unknown one is refused. It and the
    // metadata encoding come before the folder is created, so bad arguments leave nothing to clean
    // up.
    if (std::find(MODES.begin(), MODES.end(), mode) == MODES.end()) throw InvalidArgument("Unknown experiment mode");
    const std::string metadata_text = encode_metadata(metadata, "Session");
    Json started = Json::object();
    started["mode"] = mode;
    started["simulated"] = simulated;
    const std::string started_text = store_dumps(started);
    const std::string id = random_hex_id();
    const std::string created = utc_now_text();
    // The folder comes first: a session row never exists without the folder its files go to.
    const fs::path folder = session_dir(id);
    create_private_directories(folder);
    require_folder_inside(folder, data_dir_);
    try {
        // The session row is inserted by the callback, ahead of the event that refers to it, and
        // both are committed together. As the session is new, its "session_started" event gets
        // sequence number 0.
        record_event(id, "session_started", started_text, monotonic_ns(), Durability::Normal, [&](SqliteDatabase& db) {
            db.prepare(
                  "INSERT INTO sessions (id, participant_id, mode, simulated, created, status, metadata) "
                  "VALUES (?, ?, ?, ?, ?, 'running', ?)")
                .bind(1, id)
                .bind(2, participant_id)
                .bind(3, mode)
                .bind(4, std::int64_t{simulated ? 1 : 0})
                .bind(5, created)
                .bind(6, metadata_text)
                .run();
        });
    } catch (...) {
        std::error_code ignored;
        fs::remove(folder, ignored);  // still empty: the copy is written only after the row
        throw;
    }
    return id;
}

// Every path into a session folder is built here, after the identifier check: 32 hexadecimal
// digits hold no separator or dot, so the result lies exactly one level below "sessions". Whether
// the folder or the session exists is not checked.
fs::path ResearchStore::session_dir(const std::string& session_id) const {
    require_session_id(session_id);
    return data_dir_ / "sessions" / session_id;
}

std::int64_t ResearchStore::append_event(const std::string& session_id, const std::string& kind, const Json& payload,
                                         std::optional<std::int64_t> timestamp_ns) {
    // Taken before encoding and before waiting for the lock, so the default time marks the call
    // and not the write. With concurrent callers the sequence numbers give the order of storing,
    // and timestamps may run against it.
    const std::int64_t timestamp = timestamp_ns.value_or(monotonic_ns());
    require_session_id(session_id);
    return append_encoded(session_id, kind, store_dumps(payload), timestamp);
}

// Stores an event that changes no other row. The payload must already be JSON text from the
// store's encoder: it is stored without a check, and both events() and the ledger copy rely on it
// being valid.
std::int64_t ResearchStore::append_encoded(const std::string& session_id, const std::string& kind,
                                           const std::string& payload_text, std::int64_t timestamp_ns) {
    return record_event(session_id, kind, payload_text, timestamp_ns, Durability::Normal, [](SqliteDatabase&) {});
}

// The single place where event rows are inserted. Under the ledger lock it runs `change`, gives
// the event the next number and commits. An exception from `change` leaves before the commit, so
// neither the change nor the event is stored; that is how commit and reveal refuse. `change` must
// use the connection it is given and must not record an event itself, because the lock and the
// write transaction are already held.
std::int64_t ResearchStore::record_event(const std::string& session_id, const std::string& kind,
                                         const std::string& payload_text, std::int64_t timestamp_ns,
                                         Durability durability, const std::function<void(SqliteDatabase&)>& change) {
    // The encoded kind is for the ledger copy; the table gets the raw text. Encoding before the
    // lock means a failure here changes nothing.
    const std::string kind_text = store_dumps(Json(kind));
    std::lock_guard lock(ledger_mutex_);
    std::int64_t seq = 0;
    {
        SqliteDatabase db(database_path_, durability);
        ImmediateTransaction transaction(db);
        change(db);
        {
            // MAX over no rows is NULL, which COALESCE turns into 0: the first event gets 0, and
            // after rows 0 to 4 the next gets 5. Reading and inserting in one immediate
            // transaction keeps another connection from taking the same number.
            auto last = db.prepare("SELECT COALESCE(MAX(seq) + 1, 0) FROM events WHERE session_id = ?");
            last.bind(1, session_id);
            if (last.step()) seq = last.integer(0);
        }
        db.prepare("INSERT INTO events (session_id, seq, timestamp_ns, kind, payload) VALUES (?, ?, ?, ?, ?)")
            .bind(1, session_id)
            .bind(2, seq)
            .bind(3, timestamp_ns)
            .bind(4, kind)
            .bind(5, payload_text)
            .run();
        transaction.commit();
    }
    // The row is stored: from here on the operation has succeeded, whatever befalls the copy.
    const std::string line = ledger_line(seq, timestamp_ns, kind_text, payload_text);
    // Usually the copy lacks just the new row: for seq 7 a file ending at 6 asks for the rows
    // after 6, and the line at hand serves without a query. For seq 0 the same holds with -1, the
    // value for an empty file. Any other number means the copy fell behind, and the missing rows
    // are read from the database.
    copy_ledger(session_id, seq, [&](std::int64_t after_seq) {
        return after_seq == seq - 1 ? line : ledger_lines_after(session_id, after_seq);
    });
    return seq;
}

// Runs after the event is committed, so a failure is logged and remembered for the session instead
// of thrown; the next success erases it. Callers hold ledger_mutex_, which keeps two writers off
// the same copy. The second mutex is taken only for the map, so ledger_copy_problem does not wait
// for a file being written.
void ResearchStore::copy_ledger(const std::string& session_id, std::int64_t newest_seq,
                                const std::function<std::string(std::int64_t)>& lines_after) {
    std::string problem;
    try {
        const fs::path folder = session_dir(session_id);
        create_private_directories(folder);
        require_folder_inside(folder, data_dir_);
        mirror_ledger(folder / "events.jsonl", newest_seq, lines_after, ledger_write_);
    } catch (const std::exception& error) {
        problem = error.what();
        // The database holds the row; the copy catches up at its next write or the next open.
        Logger("tavrin.storage").warning("The ledger copy of session " + session_id + " could not be written: " + problem);
    }
    std::lock_guard lock(copy_problems_mutex_);
    if (problem.empty()) copy_problems_.erase(session_id);
    else copy_problems_[session_id] = problem;
}

// An `after_seq` of -1 returns the whole ledger, as numbering starts at 0. The kind is encoded
// here because the table holds it raw, while the payload goes out as stored, so these lines equal
// the ones record_event builds.
std::string ResearchStore::ledger_lines_after(const std::string& session_id, std::int64_t after_seq) const {
    SqliteDatabase db(database_path_);
    auto rows = db.prepare("SELECT seq, timestamp_ns, kind, payload FROM events WHERE session_id = ? AND seq > ? ORDER BY seq");
    rows.bind(1, session_id).bind(2, after_seq);
    std::string lines;
    while (rows.step()) {
        lines += ledger_line(rows.integer(0), rows.integer(1), store_dumps(Json(rows.text(2))), rows.text(3));
    }
    return lines;
}

// Repairs, when the store opens, copies left behind by a failed write or by a process that ended
// between commit and copy. mirror_ledger returns early for a copy that already holds the newest
// number, so a session's rows are read only where some are missing.
void ResearchStore::catch_up_ledger_copies() {
    std::vector<std::pair<std::string, std::int64_t>> newest;
    {
        SqliteDatabase db(database_path_);
        auto rows = db.prepare("SELECT session_id, MAX(seq) FROM events GROUP BY session_id");
        while (rows.step()) newest.emplace_back(rows.text(0), rows.integer(1));
    }
    // copy_ledger expects this lock to be held. The connection used for the list above is closed
    // by then.
    std::lock_guard lock(ledger_mutex_);
    for (const auto& [session_id, newest_seq] : newest) {
        std::error_code error;
        // A session whose folder is gone (being deleted) gets no new one.
        if (!is_hex_id(session_id) || !fs::is_directory(fs::symlink_status(session_dir(session_id), error))) continue;
        copy_ledger(session_id, newest_seq,
                    [this, &session_id](std::int64_t after_seq) { return ledger_lines_after(session_id, after_seq); });
    }
}

// Gives the message of the latest failed copy, or nothing when the latest attempt succeeded or
// this store object has made none. The problems are kept in memory and do not outlast the object.
std::optional<std::string> ResearchStore::ledger_copy_problem(const std::string& session_id) const {
    std::lock_guard lock(copy_problems_mutex_);
    const auto it = copy_problems_.find(session_id);
    return it == copy_problems_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Writes the window file first and its event second, so a ledger row does not name a file that is
// still to be written. The session id, the labels and the payload encoding can each refuse the
// call, and all of them are settled before the file is touched.
void ResearchStore::save_window(const std::string& session_id, std::int64_t trial_index,
                                const ResponseWindow& window, const Json& label_metadata) {
    const fs::path path = session_dir(session_id) / window_file_name(trial_index);
    if (!label_metadata.is_null() && !label_metadata.is_object()) {
        throw InvalidArgument("Window label metadata must be a JSON object");
    }
    require_own_keys_kept(label_metadata);
    Json payload = Json::object();
    payload["trial_index"] = trial_index;
    payload["file"] = path.filename().string();
    payload["quality"] = window.quality;
    payload["valid"] = window.valid;
    payload["flags"] = window.flags;
    if (label_metadata.is_object()) {
        // Labels win over keys of the same name that are not reserved: saving file number 7 with
        // the label {"trial_index": 5} records trial index 5, while "file" still names number 7.
        for (auto it = label_metadata.begin(); it != label_metadata.end(); ++it) payload[it.key()] = it.value();
    }
    // Encoded before the file is written, so a refused payload leaves no orphan window file.
    const std::string payload_text = store_dumps(payload);
    require_folder_inside(path.parent_path(), data_dir_);
    write_window_file(path, window);
    try {
        append_encoded(session_id, "window", payload_text, monotonic_ns());
    } catch (...) {
        // No row names the file, so no file without its row either.
        std::error_code ignored;
        fs::remove(path, ignored);
        throw;
    }
}

// Locks a session's result, which works once per session. The returned time is the one stored both
// in committed_ns and in the "prediction_locked" event.
std::int64_t ResearchStore::commit(const std::string& session_id, const Json& result) {
    const std::int64_t now = monotonic_ns();
    require_session_id(session_id);
    const std::string result_text = store_dumps(result);
    // The locked result reaches the disk before the caller may reveal anything; its ledger row is
    // written in the same transaction, so a crash can never keep one without the other.
    record_event(session_id, "prediction_locked", result_text, now, Durability::Full, [&](SqliteDatabase& db) {
        bool can_commit = false;
        {
            auto row = db.prepare("SELECT status, committed_ns FROM sessions WHERE id = ?");
            row.bind(1, session_id);
            // Read inside the write transaction, so two callers cannot both find the session open.
            // step() has to come first, as there are no columns to read without a row; an unknown
            // id therefore gets the same refusal as a finished session.
            can_commit = row.step() && row.is_null(1) && row.text(0) == "running";
        }
        if (!can_commit) throw Error("This session cannot commit another prediction");
        db.prepare("UPDATE sessions SET result = ?, committed_ns = ?, status = 'complete' WHERE id = ?")
            .bind(1, result_text)
            .bind(2, now)
            .bind(3, session_id)
            .run();
    });
    return now;
}

// Records the true target, once and only after the prediction was committed. The checks and the
// update share one transaction, and a failed check also drops the "ground_truth_revealed" event.
void ResearchStore::reveal(const std::string& session_id, const std::string& target) {
    const std::int64_t now = monotonic_ns();
    require_session_id(session_id);
    const std::string payload_text = store_dumps(Json{{"target", target}});
    record_event(session_id, "ground_truth_revealed", payload_text, now, Durability::Full, [&](SqliteDatabase& db) {
        std::optional<std::int64_t> committed_ns;
        bool has_target = false;
        Json metadata = Json::object();
        {
            auto row = db.prepare("SELECT committed_ns, target, metadata FROM sessions WHERE id = ?");
            row.bind(1, session_id);
            if (row.step()) {
                committed_ns = row.optional_integer(0);
                has_target = !row.is_null(1);
                metadata = parse_json(row.text(2));
            }
        }
        if (!committed_ns) throw Error("Ground truth can only be revealed after prediction is locked");
        if (has_target) throw Error("Ground truth has already been recorded");
        // The time was taken before waiting for the write lock, so a commit may have finished in
        // between with an equal or later time. Such a reveal is refused, which keeps revealed_ns
        // strictly greater than committed_ns.
        if (now <= *committed_ns) throw Error("Non-monotonic reveal timestamp");
        // The vocabulary is optional: without a "candidate_words" array any target is accepted.
        // With the words ["sun", "moon"], "moon" passes and "Moon" is refused, because the
        // comparison is exact.
        const auto words = metadata.is_object() ? metadata.find("candidate_words") : metadata.end();
        if (words != metadata.end() && words->is_array() &&
            std::find(words->begin(), words->end(), Json(target)) == words->end()) {
            throw Error("Target must be in this session's vocabulary");
        }
        db.prepare("UPDATE sessions SET target = ?, revealed_ns = ? WHERE id = ?")
            .bind(1, target)
            .bind(2, now)
            .bind(3, session_id)
            .run();
    });
}

void ResearchStore::abort(const std::string& session_id, const std::string& reason) {
    require_session_id(session_id);
    const std::string payload_text = store_dumps(Json{{"reason", reason}});
    record_event(session_id, "session_aborted", payload_text, monotonic_ns(), Durability::Normal, [&](SqliteDatabase& db) {
        // The condition protects a locked prediction: a committed session keeps its status, while
        // the "session_aborted" event is still recorded.
        db.prepare("UPDATE sessions SET status = 'aborted' WHERE id = ? AND committed_ns IS NULL")
            .bind(1, session_id)
            .run();
    });
}

Json ResearchStore::sessions(const std::optional<std::string>& participant_id, std::optional<bool> simulated) const {
    // The constant condition lets each filter be appended with AND. Placeholders are numbered in
    // the order they were appended, so the binding below must follow the same order: with only
    // `simulated` given, it is parameter 1.
    std::string sql = std::string("SELECT ") + SESSION_COLUMNS + " FROM sessions WHERE 1 = 1";
    if (participant_id) sql += " AND participant_id = ?";
    if (simulated) sql += " AND simulated = ?";
    // The row id orders sessions that share a creation text, with the later insert first.
    sql += " ORDER BY created DESC, rowid DESC";
    SqliteDatabase db(database_path_);
    auto rows = db.prepare(sql);
    int index = 1;
    if (participant_id) rows.bind(index++, *participant_id);
    if (simulated) rows.bind(index++, std::int64_t{*simulated ? 1 : 0});
    Json list = Json::array();
    while (rows.step()) list.push_back(session_record(rows));
    return list;
}

// Gives each session twice: as a decoded record without its candidate words, and as JSON text that
// carries the stored metadata in full. Leaving the words undecoded spares work when many sessions
// are listed.
std::vector<SessionSummary> ResearchStore::session_summaries() const {
    SqliteDatabase db(database_path_);
    auto rows = db.prepare(std::string("SELECT ") + SESSION_COLUMNS + " FROM sessions ORDER BY created DESC, rowid DESC");
    std::vector<SessionSummary> summaries;
    while (rows.step()) {
        const std::string metadata_text = rows.text(6);
        Json record = session_record(rows, metadata_without_words(metadata_text));
        std::string text = record_text_with_metadata(record, metadata_text);
        const Json& result = record["result"];
        const auto trials = result.is_object() ? result.find("trials") : result.end();
        // A result with an integer "trials" supplies the count without a query. Otherwise, as for
        // a running session whose result is null, the trial events are counted.
        const std::int64_t count = result.is_object() && trials != result.end() && trials->is_number_integer()
                                       ? trials->get<std::int64_t>()
                                       : count_trial_events(db, record["id"].get<std::string>());
        // `result` and `trials` point into the record, so the count has to be finished before the
        // record is moved away.
        summaries.push_back({std::move(record), std::move(text), count});
    }
    return summaries;
}

// An unknown session gives 0, not an error.
std::int64_t ResearchStore::trial_event_count(const std::string& session_id) const {
    SqliteDatabase db(database_path_);
    return count_trial_events(db, session_id);
}

std::vector<std::string> ResearchStore::session_ids() const {
    SqliteDatabase db(database_path_);
    auto rows = db.prepare("SELECT id FROM sessions ORDER BY created DESC, rowid DESC");
    std::vector<std::string> ids;
    while (rows.step()) ids.push_back(rows.text(0));
    return ids;
}

// Throws for an unknown id, which export_session, delete_recordings and delete_session use as
// their existence check.
Json ResearchStore::session(const std::string& session_id) const {
    SqliteDatabase db(database_path_);
    auto row = db.prepare(std::string("SELECT ") + SESSION_COLUMNS + " FROM sessions WHERE id = ?");
    row.bind(1, session_id);
    if (!row.step()) throw Error("Unknown session " + session_id);
    return session_record(row);
}

// Returns the ledger in sequence order with decoded payloads. An unknown session gives an empty
// array, where session() would throw.
Json ResearchStore::events(const std::string& session_id) const {
    SqliteDatabase db(database_path_);
    auto rows = db.prepare(
        "SELECT session_id, seq, timestamp_ns, kind, payload FROM events WHERE session_id = ? ORDER BY seq");
    rows.bind(1, session_id);
    Json list = Json::array();
    while (rows.step()) {
        Json event = Json::object();
        event["session_id"] = rows.text(0);
        event["seq"] = rows.integer(1);
        event["timestamp_ns"] = rows.integer(2);
        event["kind"] = rows.text(3);
        event["payload"] = parse_json(rows.text(4));
        list.push_back(std::move(event));
    }
    return list;
}

fs::path ResearchStore::export_session(const std::string& session_id, const std::string& format,
                                       bool include_features) const {
    // An unknown format, a malformed id or a missing session throws before anything is written.
    const ExportFormat export_format = parse_export_format(format);
    const fs::path folder = session_dir(session_id);
    const Json record = without_bulky_keys(session(session_id));
    const Json ledger = without_bulky_keys(events(session_id));
    const fs::path exports = data_dir_ / "exports";
    // Both this name and the "_features" folder begin with the session id. delete_session finds a
    // session's exports by that prefix, so another naming scheme would leave them behind.
    const fs::path path = exports / (session_id + "." + std::string(export_extension(export_format)));
    create_private_directories(exports);
    require_folder_inside(exports, data_dir_);
    write_file_atomic(path, export_text(record, ledger, export_format));
    if (include_features) copy_window_files(folder, exports / (session_id + "_features"), data_dir_);
    return path;
}

// Removes the video and replay files and the samples re-extracted from them; the session row, its
// events and its window files stay.
void ResearchStore::delete_recordings(const std::string& session_id) {
    const fs::path folder = session_dir(session_id);
    session(session_id);  // an unknown id fails before anything is deleted
    std::vector<fs::path> doomed = collect_recording_files(data_dir_, folder);
    const std::vector<fs::path> derived = collect_reextraction_folders(folder);
    doomed.insert(doomed.end(), derived.begin(), derived.end());
    const SafeRemover remover(data_dir_);
    // All paths are checked before the first is removed, so a refusal leaves the recordings
    // complete.
    for (const auto& path : doomed) remover.check(path);
    for (const auto& path : doomed) remover.remove(path);
    // Written last, so the ledger reports the deletion only after each removal has gone through.
    append_encoded(session_id, "raw_recordings_deleted", "{}", monotonic_ns());
}

// Deletes a session together with what was derived from it: the models trained on it, its folder,
// its exports and its rows.
void ResearchStore::delete_session(const std::string& session_id) {
    const fs::path folder = session_dir(session_id);
    const Json record = session(session_id);
    const std::string participant_id = record.at("participant_id").get<std::string>();
    // The id comes from the database and becomes a folder name on the next line, so it must meet
    // the pseudonym rule again.
    require_pseudonym(participant_id);
    const fs::path models_dir = data_dir_ / "models" / participant_id;
    const TrainedModelCleanup models = models_trained_on(models_dir, session_id);

    std::vector<fs::path> doomed = models.removal_order(models_dir);
    doomed.push_back(folder);
    std::vector<fs::path> exports;
    std::error_code missing;
    // With an error code, a missing exports folder gives an empty range instead of an exception.
    for (const auto& entry : fs::directory_iterator(data_dir_ / "exports", missing)) {
        if (entry.path().filename().string().starts_with(session_id)) exports.push_back(entry.path());
    }
    std::sort(exports.begin(), exports.end());
    doomed.insert(doomed.end(), exports.begin(), exports.end());

    // Every path is checked before the first removal, so a refusal deletes nothing.
    const SafeRemover remover(data_dir_);
    for (const auto& path : doomed) remover.check(path);
    // Files go before the rows: if a removal fails, the session is still listed and its deletion
    // can be called again.
    for (const auto& path : doomed) remover.remove(path);

    {
        SqliteDatabase db(database_path_);
        // The ledger rows need no statement of their own, as the events table declares ON DELETE
        // CASCADE on its session.
        db.prepare("DELETE FROM sessions WHERE id = ?").bind(1, session_id).run();
    }
    forget_deleted_rows();
}

// Deletes the sessions one at a time through delete_session, so each takes its exports and models
// along, and then the participant's own folders and row. The ids are collected first, which lets
// the reading connection close before the deletions open theirs.
void ResearchStore::delete_participant(const std::string& participant_id) {
    require_pseudonym(participant_id);
    std::vector<std::string> session_ids;
    {
        SqliteDatabase db(database_path_);
        auto exists = db.prepare("SELECT 1 FROM participants WHERE id = ?");
        exists.bind(1, participant_id);
        if (!exists.step()) throw Error("Unknown participant " + participant_id);
        auto rows = db.prepare("SELECT id FROM sessions WHERE participant_id = ? ORDER BY id");
        rows.bind(1, participant_id);
        while (rows.step()) session_ids.push_back(rows.text(0));
    }
    // Each session is a deletion of its own. If one throws, the earlier ones stay deleted and the
    // participant stays listed, so the call can be repeated for the rest.
    for (const auto& session_id : session_ids) delete_session(session_id);
    const SafeRemover remover(data_dir_);
    const fs::path participant_dir = data_dir_ / "participants" / participant_id;
    const fs::path models_dir = data_dir_ / "models" / participant_id;
    remover.check(participant_dir);
    remover.check(models_dir);
    remover.remove(participant_dir);
    remover.remove(models_dir);
    {
        SqliteDatabase db(database_path_);
        // The row goes last, after both folders, so a failed removal leaves the participant known
        // to the store.
        db.prepare("DELETE FROM participants WHERE id = ?").bind(1, participant_id).run();
    }
    forget_deleted_rows();
}

void ResearchStore::forget_deleted_rows() const {
    // Every connection zeroes what it deletes (secure_delete); the checkpoint copies those pages
    // into the database file and empties the write-ahead log, which still holds the old ones.
    SqliteDatabase db(database_path_);
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

void ResearchStore::delete_all() {
    // Checked before anything is touched, so an unmarked directory loses nothing.
    if (!is_marked_data_directory(data_dir_)) {
        throw Error("Refusing to delete everything in " + data_dir_.string() +
                    ": it is not marked as a Tavrin data directory");
    }
    // participants() returns a finished list, so deleting rows does not disturb the loop.
    for (const auto& participant : participants()) delete_participant(participant.at("id").get<std::string>());
    const SafeRemover remover(data_dir_);
    // Clears what belongs to no listed participant, which the deletions above do not reach.
    for (const char* folder : {"exports", "models", "cache"}) remover.remove_contents(data_dir_ / folder);
    SqliteDatabase db(database_path_);
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    // SQLite refuses VACUUM inside a transaction, so none may be open on this connection here.
    db.execute("VACUUM");
    // Vacuum writes the compacted pages through the log; moving them into the database file now
    // leaves no page of the deleted records on disk.
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace tavrin
