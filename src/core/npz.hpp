#pragma once

#include "core/npy.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

// Arrays of a ZIP archive in archive order, named without the ".npy" suffix.
using NpzArchive = std::vector<std::pair<std::string, NpyArray>>;

enum class NpzCompression { Stored, Deflate };

// What one archive may unpack to. The store's own archives hold far less: a response window file
// under 1 MB (10 s of 189 channels at 60 frames per second), a live sample chunk (300 samples)
// under 0.5 MB.
struct NpzLimits {
    std::uint64_t member_bytes = 64ull << 20;   // one array's data
    std::uint64_t archive_bytes = 256ull << 20;  // all arrays together
};

// Reads every "*.npy" member (stored or deflated), each straight from the inflating stream into
// its array, so neither a member's header nor the archive's directory decides an allocation.
NpzArchive read_npz(const std::filesystem::path& path, const NpzLimits& limits = {});

// The same from an archive in memory; `name` stands for the file in error sentences.
NpzArchive parse_npz(std::string_view bytes, const std::string& name, const NpzLimits& limits = {});

// Writes by atomic replacement; names must be unique and non-empty.
void write_npz(const std::filesystem::path& path, const NpzArchive& arrays,
               NpzCompression compression = NpzCompression::Deflate);

// The array named `name`; throws tavrin::Error naming the missing member.
const NpyArray& npz_member(const NpzArchive& archive, const std::string& name);

}  // namespace tavrin
