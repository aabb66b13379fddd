#pragma once

#include <filesystem>

namespace tavrin {

// The file that marks a folder as a Tavrin data directory, so that deleting everything and
// adopting a folder at start-up can tell our folder from any other.
inline constexpr const char* DATA_DIR_MARKER = ".tavrin-data-directory";

// Makes `data_dir` ready to hold Tavrin's data before anything is written into it. A missing or
// empty folder becomes a private (0700), marked data directory; a marked folder is used as it is;
// an unmarked one from an earlier build (it holds database/tavrin.sqlite) is marked now. Any other
// non-empty folder is refused with a tavrin::Error naming it, and nothing is written there.
void adopt_data_directory(const std::filesystem::path& data_dir);

// True when the folder carries the marker (a regular file, not a link).
bool is_marked_data_directory(const std::filesystem::path& data_dir);

}  // namespace tavrin
