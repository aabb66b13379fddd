#include "camera/line_file.hpp"

#include "core/error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tavrin {

LineFile::LineFile(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) throw Error("Could not create " + path.string() + ": " + std::strerror(errno));
}

LineFile::~LineFile() { close(); }

void LineFile::append_line(std::string_view line) {
    if (fd_ < 0) throw Error("Could not write " + path_.string() + ": the file is closed");
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes.push_back('\n');
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error("Could not write " + path_.string() + ": " + std::strerror(errno));
        }
        written += static_cast<std::size_t>(n);
    }
}

void LineFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace tavrin
