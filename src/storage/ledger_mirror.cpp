#include "storage/ledger_mirror.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"

#include <unistd.h>

#include <optional>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// The sequence number of a ledger line, or none when the line is not a ledger row.
std::optional<std::int64_t> sequence_of(const std::string& line) {
    // The store writes `seq` first; reading just that spares decoding a large payload.
    constexpr std::string_view prefix = "{\"seq\":";
    if (line.starts_with(prefix)) {
        const auto comma = line.find(',', prefix.size());
        if (comma != std::string::npos) {
            if (auto seq = parse_integer(std::string_view(line).substr(prefix.size(), comma - prefix.size()))) return seq;
        }
    }
    try {
        const Json row = parse_json(line);
        if (row.is_object() && row.contains("seq") && row["seq"].is_number_integer()) return row["seq"].get<std::int64_t>();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

struct ClosingDescriptor {
    int fd;
    ~ClosingDescriptor() { ::close(fd); }
};

}  // namespace

std::string ledger_line(std::int64_t seq, std::int64_t timestamp_ns, const std::string& kind_json,
                        const std::string& payload_json) {
    return "{\"seq\":" + std::to_string(seq) + ",\"timestamp_ns\":" + std::to_string(timestamp_ns) +
           ",\"kind\":" + kind_json + ",\"payload\":" + payload_json + "}\n";
}

void mirror_ledger(const fs::path& file, std::int64_t newest_seq, const LedgerLinesAfter& lines_after,
                   const WriteCall& write) {
    const ClosingDescriptor ledger{open_line_file(file)};
    const LineFileLock lock(ledger.fd);
    trim_cut_line(ledger.fd, file);
    const std::optional<std::string> last = last_whole_line(ledger.fd, file);
    const std::optional<std::int64_t> last_seq = last ? sequence_of(*last) : std::int64_t{-1};
    if (!last_seq) {
        // Not a copy this store wrote: the database's ledger replaces it whole.
        write_file_atomic(file, lines_after(-1));
        return;
    }
    if (*last_seq >= newest_seq) return;
    append_whole_lines(ledger.fd, lines_after(*last_seq), file, write);
}

}  // namespace tavrin
