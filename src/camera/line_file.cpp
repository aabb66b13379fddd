/*
 * Writes a file line by line through a raw descriptor, joining each line and its break into one
 * buffer before handing it over.
 */
#include "camera/line_file.hpp"

#include "core/error.hpp"
#include "core/line_file_io.hpp"

#include <string>
#include <unistd.h>

namespace tavrin {

LineFile::LineFile(const std::filesystem::path& path) : path_(path), fd_(open_line_file(path, /*must_be_new=*/true)) {}

LineFile::~LineFile() { close(); }

void LineFile::append_line(std::string_view line) {
    if (fd_ < 0) throw Error("Could not write " + path_.string() + ": the file is closed");
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes.push_back('\n');
    append_whole_lines(fd_, bytes, path_, system_write());
}

void LineFile::close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the file closed, so a second close does nothing and append_line throws.
    fd_ = -1;
}

}  // namespace tavrin
