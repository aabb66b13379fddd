#pragma once

#include "core/line_file_io.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tavrin {

// A session's events.jsonl is a plain-text copy of its ledger in the database, which is the
// record. The copy holds whole lines only and catches up with the database whenever it is
// written: after a write that failed (a full disk) or a process that died between the database's
// commit and the copy, the next write appends every row the copy is missing, in sequence order.

// The rows after sequence number `after_seq` (all of them for -1), as ledger lines in sequence order.
using LedgerLinesAfter = std::function<std::string(std::int64_t after_seq)>;

// Brings `file` in step with a ledger whose newest row is `newest_seq`: trims a cut last line,
// then appends the rows after the last one the file holds. A file whose last line is not a ledger
// row is written anew from the database. Throws tavrin::Error when the file cannot be written;
// it then holds whole lines only.
void mirror_ledger(const std::filesystem::path& file, std::int64_t newest_seq, const LedgerLinesAfter& lines_after,
                   const WriteCall& write);

// One ledger row as its events.jsonl line: `seq`, `timestamp_ns`, `kind` and `payload` in that
// order, the kind and payload already in the store's JSON encoding.
std::string ledger_line(std::int64_t seq, std::int64_t timestamp_ns, const std::string& kind_json,
                        const std::string& payload_json);

}  // namespace tavrin
