#include "core/files.hpp"

#include "core/error.hpp"
#include "core/random.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view bytes, const fs::path& temporary) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail_io("Could not write", temporary);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = saved;
            fail_io("Could not write", temporary);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail_io("Could not flush", temporary);
    }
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

std::string read_file(const fs::path& path, std::uint64_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Could not open " + path.string());
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) throw Error("Could not read " + path.string());
    if (static_cast<std::uint64_t>(size) > max_bytes) throw Error("File is too large: " + path.string());
    in.seekg(0, std::ios::beg);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !in.read(bytes.data(), size)) throw Error("Could not read " + path.string());
    return bytes;
}

}  // namespace tavrin
