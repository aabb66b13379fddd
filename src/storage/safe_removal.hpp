#pragma once

#include <filesystem>

namespace tavrin {

// True when `path`, after resolving links, is `folder` itself or lies below it (also resolved).
bool resolves_within(const std::filesystem::path& path, const std::filesystem::path& folder);
// True when `path` itself is a symbolic link (not followed); false when it is missing.
bool is_symlink_entry(const std::filesystem::path& path);

// Removes files and folders only inside one data directory. A path qualifies when it is not the
// data directory itself, is not a link, and lies inside the data directory after resolving links;
// anything else is refused with "Refusing deletion outside the application data directory".
class SafeRemover {
public:
    explicit SafeRemover(std::filesystem::path data_dir);

    // Throws the refusal when `path` does not qualify; a missing path qualifies.
    void check(const std::filesystem::path& path) const;
    // Checks, then removes a file, a link-free folder with its contents, or nothing when missing.
    void remove(const std::filesystem::path& path) const;
    // Checks and removes every entry inside `folder` (the folder itself stays).
    void remove_contents(const std::filesystem::path& folder) const;

private:
    std::filesystem::path data_dir_;
};

}  // namespace tavrin
