#pragma once

#include <filesystem>
#include <string_view>

namespace tavrin {

// A new file, private to its owner, that grows one whole line per write. Each line goes to the
// kernel with no user-space buffer, so a killed process leaves every finished line readable and at
// most the last one torn; a write that fails (a full disk) leaves no part of its line. Creating
// refuses an existing file or a link instead of truncating or following it.
class LineFile {
public:
    explicit LineFile(const std::filesystem::path& path);
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Appends `line` and a line break; throws tavrin::Error naming the file on failure.
    void append_line(std::string_view line);
    void close();

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace tavrin
