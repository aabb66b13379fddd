#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Text files that grow by whole lines (the session ledgers, the application log, the recorder's
// line files): an append lands whole or not at all, so a full disk or a killed process never
// leaves a reader half a line glued to the next one.

// The call that hands bytes to the kernel, as ::write does (bytes written, or -1 with errno).
// Tests pass one that fails like a full disk.
using WriteCall = std::function<ssize_t(int fd, const char* bytes, std::size_t size)>;

// ::write itself.
const WriteCall& system_write();

// Opens `path` for appending and reading, creating it private to its owner (0600, whatever the
// umask; an existing file is made private too). A link at `path` is refused; with `must_be_new`
// an existing file is refused rather than reused. Returns the descriptor; throws tavrin::Error.
int open_line_file(const std::filesystem::path& path, bool must_be_new = false);

// Holds the exclusive advisory lock of an open line file, so two writers of one file (threads
// with their own descriptors, or processes) never interleave their checks and appends.
class LineFileLock {
public:
    explicit LineFileLock(int fd);
    ~LineFileLock();
    LineFileLock(const LineFileLock&) = delete;
    LineFileLock& operator=(const LineFileLock&) = delete;

private:
    int fd_;
};

// Cuts a last line that has no line break (what a write that died halfway leaves) back to the
// end of the last whole line. Returns the number of bytes removed.
std::uint64_t trim_cut_line(int fd, const std::filesystem::path& path);

// The last line of a file that ends with a line break, without the break; none for an empty file.
std::optional<std::string> last_whole_line(int fd, const std::filesystem::path& path);

// Appends `lines` (each ended by a line break) through `write`. A failed or short write is cut
// back to the size the file had before the call, and tavrin::Error names the file and the
// system's reason (for example "No space left on device").
void append_whole_lines(int fd, std::string_view lines, const std::filesystem::path& path, const WriteCall& write);

}  // namespace tavrin
