/*
 * Keeps a file of newline-terminated lines that grows only by whole lines. A file is opened with
 * open_line_file and guarded by LineFileLock; trim_cut_line then removes an unfinished tail,
 * last_whole_line reads the final record, and append_whole_lines adds new ones. The functions
 * share just the descriptor, and the path serves only error messages once the file is open. Sizes
 * are measured and acted on in separate steps, so the lock must be held across a whole read or
 * append.
 */
#include "core/line_file_io.hpp"

#include "core/error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kLineFileMode = 0600;
// How far back one read looks for the previous line break; lines longer than this take more reads.
constexpr std::size_t kTailChunk = 4096;

[[noreturn]] void fail_line_io(const std::string& what, const fs::path& path, int error_number) {
    throw Error(what + " " + path.string() + ": " + std::strerror(error_number));
}

std::uint64_t line_file_size(int fd, const fs::path& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail_line_io("Could not read", path, errno);
    return static_cast<std::uint64_t>(info.st_size);
}

// Fills the whole buffer or throws. pread takes an explicit offset and may return fewer bytes than
// asked, so the loop continues from what has arrived.
void read_line_bytes(int fd, char* into, std::size_t size, std::uint64_t offset, const fs::path& path) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_line_io("Could not read", path, errno);
        if (n == 0) throw Error("Could not read " + path.string() + ": the file shrank while it was read");
        got += static_cast<std::size_t>(n);
    }
}

// The offset just past the last line break before `end`, or 0 when there is none.
std::uint64_t start_of_line_ending_at(int fd, std::uint64_t end, const fs::path& path) {
    std::string chunk;
    while (end > 0) {
        // Walks backwards in blocks that do not overlap: with end at 10000 the reads cover 5904 to
        // 9999, then 1808 to 5903, then 0 to 1807, stopping at the first block with a line break.
        const std::uint64_t begin = end > kTailChunk ? end - kTailChunk : 0;
        chunk.resize(static_cast<std::size_t>(end - begin));
        read_line_bytes(fd, chunk.data(), chunk.size(), begin, path);
        const auto at = chunk.rfind('\n');
        if (at != std::string::npos) return begin + at + 1;
        end = begin;
    }
    return 0;
}

// An empty file reports a line break, so it counts as having no cut line.
char last_byte(int fd, std::uint64_t size, const fs::path& path) {
    char byte = '\n';
    if (size > 0) read_line_bytes(fd, &byte, 1, size - 1, path);
    return byte;
}

}  // namespace

const WriteCall& system_write() {
    static const WriteCall call = [](int fd, const char* bytes, std::size_t size) { return ::write(fd, bytes, size); };
    return call;
}

int open_line_file(const fs::path& path, bool must_be_new) {
    // O_APPEND puts each write at the current end of the file, so the positioned reads never
    // affect where a line lands. O_EXCL makes creation fail when the path already exists.
    const int flags = O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (must_be_new ? O_EXCL : 0);
    const int fd = ::open(path.c_str(), flags, kLineFileMode);
    if (fd < 0) fail_line_io(must_be_new ? "Could not create" : "Could not open", path, errno);
    // open applies the umask to a new file and leaves an existing one as it was.
    if (::fchmod(fd, kLineFileMode) != 0) {
        // close may change errno, so the reason is kept first.
        const int saved = errno;
        ::close(fd);
        fail_line_io("Could not protect", path, saved);
    }
    return fd;
}

// Waits until the exclusive lock is free and starts again when a signal interrupts. flock is
// advisory: it holds back only those who also take it.
LineFileLock::LineFileLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Releases the lock but leaves the descriptor open, so the descriptor must outlive this object.
LineFileLock::~LineFileLock() { ::flock(fd_, LOCK_UN); }

// Returns the number of bytes removed. "a\nbc" has size 4 and its last whole line ends at 2, so
// the file is cut to "a\n" and 2 is returned. Without any line break the file becomes empty.
std::uint64_t trim_cut_line(int fd, const fs::path& path) {
    const std::uint64_t size = line_file_size(fd, path);
    if (last_byte(fd, size, path) == '\n') return 0;
    const std::uint64_t whole = start_of_line_ending_at(fd, size, path);
    if (::ftruncate(fd, static_cast<off_t>(whole)) != 0) fail_line_io("Could not repair", path, errno);
    return size - whole;
}

// Throws on a cut tail, so trim_cut_line has to run first when an append may have been
// interrupted. A file holding just a line break gives an empty string, while an empty file gives
// nothing.
std::optional<std::string> last_whole_line(int fd, const fs::path& path) {
    const std::uint64_t size = line_file_size(fd, path);
    if (size == 0) return std::nullopt;
    if (last_byte(fd, size, path) != '\n') throw Error("The last line of " + path.string() + " is cut");
    // Searching from size - 1 skips the final line break itself. For "a\nbc\n" the size is 5, the
    // line begins at 2 and its length is 5 - 1 - 2 = 2, giving "bc".
    const std::uint64_t begin = start_of_line_ending_at(fd, size - 1, path);
    std::string line(static_cast<std::size_t>(size - 1 - begin), '\0');
    read_line_bytes(fd, line.data(), line.size(), begin, path);
    return line;
}

// The caller supplies the closing line break; without it the text counts as a cut line later.
void append_whole_lines(int fd, std::string_view lines, const fs::path& path, const WriteCall& write) {
    // The rollback point: if 30 of 50 bytes reach a file of 100 and the next write fails, it is
    // cut back to 100. Another writer's lines added in between would be lost too.
    const std::uint64_t size_before = line_file_size(fd, path);
    std::size_t written = 0;
    while (written < lines.size()) {
        const ssize_t n = write(fd, lines.data() + written, lines.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk instead of
            // being retried forever.
            const int reason = n < 0 ? errno : ENOSPC;
            // Whole lines or nothing: what reached the file of this append goes again.
            [[maybe_unused]] const int ignored = ::ftruncate(fd, static_cast<off_t>(size_before));
            fail_line_io("Could not append to", path, reason);
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace tavrin
