#include "core/files.hpp"

#include "core/error.hpp"
#include "core/random.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateFolder = 0700;

[[noreturn]] void fail_io(const std::string& what, const fs::path& path) {
    throw Error(what + " " + path.string() + ": " + std::strerror(errno));
}

void sync_directory(const fs::path& directory) {
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes all bytes to an open file; false with errno set when the system refuses.
bool write_all(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Opens for writing a file that only its owner may read, whatever the umask. A link at `path`
// is refused (O_NOFOLLOW), so a write can never land where a planted link points.
int open_private(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
    if (fd >= 0 && ::fchmod(fd, kPrivateFile) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view bytes, const fs::path& temporary) {
    const int fd = open_private(temporary, O_TRUNC);
    if (fd < 0) fail_io("Could not write", temporary);
    if (!write_all(fd, bytes)) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        fail_io("Could not write", temporary);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail_io("Could not flush", temporary);
    }
    // rename replaces a link at the target itself; it never writes through it.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail_io("Could not replace", target);
    }
    sync_directory(target.parent_path());
}

void write_file_atomic(const fs::path& target, std::string_view bytes) {
    // A unique temporary name keeps two concurrent writers of one target from sharing a temporary.
    fs::path temporary = target;
    temporary += ".tmp-" + random_hex_id().substr(0, 12);
    write_file_atomic(target, bytes, temporary);
}

void create_private_file(const fs::path& path) {
    const int fd = open_private(path, 0);
    if (fd < 0) fail_io("Could not create", path);
    ::close(fd);
}

bool create_private_directory(const fs::path& folder) {
    if (::mkdir(folder.c_str(), kPrivateFolder) == 0) {
        // mkdir applies the umask; the folder must be private whatever it is.
        if (::chmod(folder.c_str(), kPrivateFolder) != 0) fail_io("Could not protect", folder);
        return true;
    }
    if (errno == EEXIST) {
        std::error_code error;
        if (fs::is_directory(folder, error)) return false;
    }
    fail_io("Could not create", folder);
}

void create_private_directories(const fs::path& folder) {
    // The missing part of the path, deepest first; folders that already exist keep their modes.
    std::vector<fs::path> missing;
    std::error_code error;
    fs::path deepest = folder.lexically_normal();
    if (!deepest.has_filename()) deepest = deepest.parent_path();  // a trailing separator
    for (fs::path at = deepest; !at.empty(); at = at.parent_path()) {
        if (fs::exists(fs::symlink_status(at, error)) || at == at.parent_path()) break;
        missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) create_private_directory(*it);
    if (!fs::is_directory(folder, error)) throw Error("Could not create " + folder.string() + ": not a folder");
}

namespace {

std::string read_regular_file(const fs::path& path, std::uint64_t max_bytes, int extra_flags) {
    // Opened without blocking, so a FIFO where a file belongs is refused rather than waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
    if (fd < 0) throw Error("Could not open " + path.string());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail_io("Could not read", path);
    if (!S_ISREG(info.st_mode)) throw Error("Not a regular file: " + path.string());
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) throw Error("File is too large: " + path.string());
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_io("Could not read", path);
        if (n == 0) break;  // the file shrank while being read
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::string read_file(const fs::path& path, std::uint64_t max_bytes) { return read_regular_file(path, max_bytes, 0); }

std::string read_file_no_follow(const fs::path& path, std::uint64_t max_bytes) {
    return read_regular_file(path, max_bytes, O_NOFOLLOW);
}

}  // namespace tavrin
