#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin {

// Files are written private to their owner (0600) and folders created private (0700), whatever
// the umask, and no write follows a link planted where the file belongs.

// Writes a temporary sibling, flushes and fsyncs it, then renames it over `target`, so a reader
// sees either the old file or the whole new one. The temporary is removed on failure.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Same, with a caller-chosen temporary path (it must be on the same file system as the target).
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       const std::filesystem::path& temporary);

// Creates an empty file when none exists, and makes it private either way; a link is refused.
void create_private_file(const std::filesystem::path& path);

// Creates one folder; false when a folder is already there.
bool create_private_directory(const std::filesystem::path& folder);

// Creates a folder and its missing parents; folders that exist keep their modes.
void create_private_directories(const std::filesystem::path& folder);

// Reads a whole regular file; throws tavrin::Error when it cannot be opened, is not a regular file
// (a FIFO or a device) or is larger than `max_bytes`.
std::string read_file(const std::filesystem::path& path, std::uint64_t max_bytes = 1ull << 32);

// Same, refusing a link at `path`.
std::string read_file_no_follow(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace tavrin
