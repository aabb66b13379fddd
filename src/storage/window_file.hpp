#pragma once

#include "contracts/response_window.hpp"
#include "core/npz.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrin {

// "window_00042.npz": the five-digit zero-padded trial index.
std::string window_file_name(std::int64_t trial_index);

// Writes a deflated NPZ with times, series, baseline, vector, onset_ns, quality and valid, by
// atomic replacement. A window whose times and series rows (or baseline and series columns)
// disagree is refused with tavrin::InvalidArgument before anything is written.
void write_window_file(const std::filesystem::path& path, const ResponseWindow& window);

// Reads a window file back (flags are not stored); refuses missing members and wrong types or shapes.
ResponseWindow read_window_file(const std::filesystem::path& path);

// The same checks on an archive already read; `file_name` names it in error sentences.
ResponseWindow window_from_archive(const NpzArchive& archive, const std::string& file_name);

}  // namespace tavrin
