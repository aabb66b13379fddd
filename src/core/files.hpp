#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin {

// Writes a temporary sibling, flushes and fsyncs it, then renames it over `target`, so a reader
// sees either the old file or the whole new one. The temporary is removed on failure.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Same, with a caller-chosen temporary path (it must be on the same file system as the target).
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       const std::filesystem::path& temporary);

// Reads a whole file; throws tavrin::Error when it cannot be opened or is larger than `max_bytes`.
std::string read_file(const std::filesystem::path& path, std::uint64_t max_bytes = 1ull << 32);

}  // namespace tavrin
