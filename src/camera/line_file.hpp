#pragma once

#include <filesystem>
#include <string_view>

namespace tavrin {

// A new file that grows one whole line per write. Each line goes to the kernel in one call with
// no user-space buffer, so a killed process leaves every finished line readable and at most the
// last one torn. Creating refuses an existing file instead of truncating it.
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
